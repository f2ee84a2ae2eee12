// Paths outside the system's code page on Windows, run as a user's shell runs
// the tool: the command line as UTF-16, which is how it reaches every program
// on Windows. check.sh runs these under Western, Cyrillic and Japanese code
// pages; the code page decides only how names inside an archive are read.
#include <gtest/gtest.h>

#include "cli.h"
#include "platform/win32.h"
#include "scratch.h"

namespace velkor::testing {
namespace {

using fixtures::readfile;
using fixtures::writefile;

// `name` in the system's ANSI code page, as the archive of a user of that
// code page names it; empty where the code page has no exact form for it.
std::optional<std::string> ansi(const std::string& name) {
  const std::wstring wide = frombytes(name).wstring();
  BOOL lossy = FALSE;
  char bytes[256];
  const int length =
      ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                            static_cast<int>(wide.size()), bytes, sizeof bytes, nullptr, &lossy);
  if (length <= 0 || lossy) return std::nullopt;
  return std::string(bytes, static_cast<std::size_t>(length));
}

const std::string cyrillic = "копия";
const std::string polish = "Łódź";
const std::string japanese = "データ";
const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
const std::string accented = "café";

TEST(WindowsUnicode, PathsOfAnyScriptRepackAsOnLinuxAndPrintAsTyped) {
  for (const std::string& name : {cyrillic, polish, japanese, emoji, accented}) {
    scratch dir;
    // The name in every folder above the archive and the base folder, and in both.
    const fs::path top = dir.root() / frombytes(name) / frombytes(name + " 2");
    const fs::path archive = top / frombytes(name + ".par");
    const fs::path base = top / frombytes(name);
    fs::create_directories(top);
    writefile(archive, fixtures::buildarchive({{"f", {{"gone", "old"}, {"a", "a"}}}}));
    fixtures::unpack({{"f", {{"a", "a"}}}}, base);
    writefile(base / "f" / "a", std::string("edited"));

    const auto result = velkor({utf8(archive), utf8(base), "del"});

    const std::string gone = utf8(base) + "\\f\\gone";
    EXPECT_EQ(result.exitcode, 1) << name;
    EXPECT_EQ(result.output, lines("Problem! File not exists: " + gone +
                                   " \nError in deleting a file: " + gone + " \n"))
        << name;
    EXPECT_EQ(readfile(archive),
              fixtures::buildarchive({{"f", {{"gone", "old"}, {"a", "edited"}}}}))
        << name;
    EXPECT_FALSE(fs::exists(base / "f")) << name;
    EXPECT_TRUE(fs::exists(base)) << name;
  }
}

TEST(WindowsUnicode, NamesInAnArchiveAreReadInTheCodePage) {
  for (const std::string& name : {cyrillic, polish, japanese, emoji, accented}) {
    const auto bytes = ansi(name);
    if (!bytes) continue;  // no archive made under this code page could hold it
    const auto folders = [&](const std::string& content) {
      return std::vector<fixtures::folder>{
          {*bytes, {{*bytes + ".txt", content}, {"gone " + *bytes, "old"}}}};
    };
    scratch dir;
    const fs::path archive = dir.root() / "data.par";
    const fs::path base = dir.root() / "data";
    writefile(archive, fixtures::buildarchive(folders("a")));
    // Unpacked as the user's tools unpacked it: under the names the code page reads.
    fs::create_directories(base / frombytes(name));
    writefile(base / frombytes(name) / frombytes(name + ".txt"), std::string("edited"));

    const auto result = velkor({utf8(archive), utf8(base), "del"});

    const std::string gone = utf8(base / frombytes(name) / frombytes("gone " + name));
    EXPECT_EQ(result.exitcode, 1) << name;
    EXPECT_EQ(result.output, lines("Problem! File not exists: " + gone +
                                   " \nError in deleting a file: " + gone + " \n"))
        << name;
    EXPECT_EQ(readfile(archive), fixtures::buildarchive(folders("edited"))) << name;
    EXPECT_FALSE(fs::exists(base / frombytes(name))) << name;
  }
}

// The byte sequences this code page does not define: a lead byte with nothing
// after it, or single bytes left undefined.
std::vector<std::string> undefinedbytes() {
  std::vector<std::string> found;
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    const char text = static_cast<char>(byte);
    wchar_t wide[2];
    if (::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, &text, 1, wide, 2) == 0) {
      found.push_back(std::string(1, text));
    }
  }
  return found;
}

// A mod's file stands for the member whose name the code page reads as the
// file's, in a mod folder of any script.
TEST(WindowsUnicode, AModForAMemberNamedInTheCodePageIsApplied) {
  for (const std::string& name : {cyrillic, polish, japanese, emoji, accented}) {
    const auto bytes = ansi(name);
    if (!bytes) continue;
    const auto folders = [&](const std::string& content) {
      return std::vector<fixtures::folder>{{*bytes, {{*bytes + ".txt", content}, {"b", "old"}}}};
    };
    scratch dir;
    const fs::path archive = dir.root() / "data.par";
    const fs::path mod = dir.root() / frombytes(name + " mod");
    writefile(archive, fixtures::buildarchive(folders("a")));
    fs::create_directories(mod / frombytes(name));
    writefile(mod / frombytes(name) / frombytes(name + ".txt"), std::string("modded"));

    const auto result = velkor({"--apply", utf8(archive), utf8(mod)});

    EXPECT_EQ(result.exitcode, 0) << name;
    EXPECT_EQ(result.output, "") << name;
    EXPECT_EQ(readfile(archive), fixtures::buildarchive(folders("modded"))) << name;
    EXPECT_EQ(readfile(archive.string() + ".orig"), fixtures::buildarchive(folders("a"))) << name;
  }
}

TEST(WindowsUnicode, NameTheCodePageCannotReadFailsTheRebuildAndShowsItsBytes) {
  const auto undefined = undefinedbytes();
  if (undefined.empty()) GTEST_SKIP() << "this code page reads every byte";
  const std::string bad = "x" + undefined.front();
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(undefined.front()[0]));
  struct {
    const char* what;
    std::vector<fixtures::folder> folders;
    std::string shown;  // after the base folder
  } cases[] = {
      {"member", {{"f", {{"a", "a"}, {bad, "b"}}}}, "\\f\\x" + std::string(hex)},
      {"folder", {{"f", {{"a", "a"}}}, {bad, {{"b", "b"}}}}, "\\x" + std::string(hex)},
  };
  for (const auto& c : cases) {
    scratch dir;
    const fs::path archive = dir.root() / "data.par";
    const fs::path base = dir.root() / "data";
    writefile(archive, fixtures::buildarchive(c.folders));
    fixtures::unpack({{"f", {{"a", "a"}}}}, base);

    const auto result = velkor({utf8(archive), utf8(base), "del"});

    EXPECT_EQ(result.exitcode, 1) << c.what;
    EXPECT_EQ(result.output, lines("Error in reading a file: " + utf8(base) + c.shown + " \n"))
        << c.what;
    EXPECT_EQ(readfile(archive), fixtures::buildarchive(c.folders)) << c.what;
    EXPECT_TRUE(fs::exists(base / "f" / "a")) << c.what;
  }
}

TEST(WindowsUnicode, LookAlikesNeverStandInForTheFolderNamed) {
  // Through the ANSI code page each named folder would become its look-alike
  // under some code page: "é" is "e" in Cyrillic, "＼" is "\" in Western
  // and "¥" is "\" in Japanese.
  struct {
    std::string named;
    std::string lookalike;
  } cases[] = {
      {"café", "cafe"},
      {"evil＼..＼victim＼data", "victim\\data"},
      {"a¥data", "a\\data"},
  };
  for (const auto& c : cases) {
    scratch dir;
    const fs::path archive = dir.root() / "data.par";
    const fs::path named = dir.root() / frombytes(c.named);
    const fs::path lookalike = dir.root() / frombytes(c.lookalike);
    writefile(archive, fixtures::buildarchive({{"f", {{"a", "old"}}}}));
    fixtures::unpack({{"f", {{"a", "named"}}}}, named);
    fixtures::unpack({{"f", {{"a", "look-alike"}}}}, lookalike);
    const auto untouched = snapshot(lookalike);

    const auto result = velkor({utf8(archive), utf8(named), "del"});

    EXPECT_EQ(result.exitcode, 0) << c.named;
    EXPECT_EQ(result.output, "") << c.named;
    EXPECT_EQ(readfile(archive), fixtures::buildarchive({{"f", {{"a", "named"}}}})) << c.named;
    EXPECT_FALSE(fs::exists(named / "f")) << c.named;
    EXPECT_EQ(snapshot(lookalike), untouched) << c.named;
  }
}

TEST(WindowsUnicode, ArgumentWithNoUtf8FormGetsTheUsageText) {
  const auto wrongcall = velkor({"data.par"});
  ASSERT_EQ(wrongcall.exitcode, 2);
  const std::wstring program = fs::path(VELKOR_BINARY).wstring();
  // A lone half of a surrogate pair, which a file name on Windows may hold.
  for (const std::wstring& half : {std::wstring(L"a\xD800z"), std::wstring(L"\xDC00")}) {
    const auto result = runprogram({program, half, L"base", L"nodel"});
    EXPECT_EQ(result.exitcode, 2);
    EXPECT_EQ(result.output, wrongcall.output);
  }
}

TEST(WindowsUnicode, ManifestLeavesTheCodePageToTheSystem) {
  // A manifest may make UTF-8 the process's ANSI code page; names inside an
  // archive would then be read as UTF-8, not as the files were named.
  const std::wstring program = fs::path(VELKOR_BINARY).wstring();
  const HMODULE image = ::LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(image, nullptr);
  // The manifest Windows reads when it starts a program: RT_MANIFEST, ID 1.
  const HRSRC found = ::FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  std::string manifest;
  if (found != nullptr) {
    const auto* text = static_cast<const char*>(::LockResource(::LoadResource(image, found)));
    if (text != nullptr) manifest.assign(text, ::SizeofResource(image, found));
  }
  ::FreeLibrary(image);
  EXPECT_EQ(manifest.find("<activeCodePage"), std::string::npos) << manifest;
}

}  // namespace
}  // namespace velkor::testing
