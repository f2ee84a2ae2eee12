// What only Windows can show: the real path conversion, its error codes,
// backslash and relative paths on the command line, an archive that the
// game holds open or the user made read-only, and a console of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include "cli.h"
#include "platform/win32.h"
#include "platform/windowspath.h"
#include "scratch.h"

namespace velkor::testing {
namespace {

using fixtures::readfile;
using fixtures::writefile;

// Runs the block with the current directory moved, for relative paths.
class workingdirectory {
 public:
  explicit workingdirectory(const fs::path& to) : old_(fs::current_path()) { fs::current_path(to); }
  workingdirectory(const workingdirectory&) = delete;
  workingdirectory& operator=(const workingdirectory&) = delete;
  ~workingdirectory() {
    std::error_code ignored;
    fs::current_path(old_, ignored);
  }

 private:
  fs::path old_;
};

std::wstring wide(const fs::path& path) { return path.wstring(); }

TEST(WindowsPath, RealPathsGetTheExtendedPrefix) {
  scratch dir;
  const workingdirectory inside(dir.root());
  const std::wstring here = wide(fs::current_path());
  struct {
    std::string path;
    std::wstring expected;
  } cases[] = {
      {"data\\f\\a", L"\\\\?\\" + here + L"\\data\\f\\a"},
      {".\\data\\..\\x/y", L"\\\\?\\" + here + L"\\x\\y"},
      {"C:/game/./data.par", L"\\\\?\\C:\\game\\data.par"},
      {"data\\.\\inner.par_folder\\\\x\\.", L"\\\\?\\" + here + L"\\data\\inner.par_folder\\x"},
      {"C:\\game\\data.par", L"\\\\?\\C:\\game\\data.par"},
      {"\\\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
      {"\\\\?\\C:\\a/b", L"\\\\?\\C:\\a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::widepath(c.path), c.expected) << c.path;
  EXPECT_EQ(platform::widepath(""), std::nullopt);
  EXPECT_EQ(platform::widepath(std::string("a\0b", 3)), std::nullopt);
}

TEST(WindowsFileSystem, PathsThatLeadNowhereAreNotFound) {
  scratch dir;
  writefile(dir.root() / "file", std::string("x"));
  const std::string root = dir.root().string();
  for (const std::string& path : {root + "\\missing", root + "\\missing\\deeper",
                                  root + "\\file\\under", root + "\\wild*card"}) {
    EXPECT_EQ(platform::realfilesystem().status(path).result, platform::outcome::notfound) << path;
    EXPECT_EQ(platform::realfilesystem().exists(path), platform::outcome::notfound) << path;
  }
}

TEST(WindowsFileSystem, OneFileHasOneIdentityHoweverItIsSpelled) {
  scratch dir;
  writefile(dir.root() / "data.par", std::string("12345"));
  writefile(dir.root() / "other.par", std::string("12345"));
  auto& real = platform::realfilesystem();
  const std::string root = dir.root().string();
  const auto file = real.status(root + "\\data.par");
  ASSERT_EQ(file.result, platform::outcome::ok);
  EXPECT_EQ(file.kind, platform::entrykind::file);
  EXPECT_EQ(file.size, 5u);
  for (const std::string& spelling :
       {root + "\\.\\data.par", root + "/DATA.PAR", "\\\\?\\" + root + "\\data.par"}) {
    EXPECT_EQ(real.status(spelling).id, file.id) << spelling;
  }
  EXPECT_NE(real.status(root + "\\other.par").id, file.id);
  EXPECT_EQ(real.status(root).kind, platform::entrykind::directory);
}

// Puts the case's folder in place of "{root}", with "/" for "\\" in "{root/}".
std::string fill(std::string form, const fs::path& root) {
  std::string forward = root.string();
  std::replace(forward.begin(), forward.end(), '\\', '/');
  for (const auto& [mark, text] : {std::pair{std::string("{root}"), root.string()},
                                   std::pair{std::string("{root/}"), forward}}) {
    const auto at = form.find(mark);
    if (at != std::string::npos) form.replace(at, mark.size(), text);
  }
  return form;
}

TEST(WindowsCli, BackslashPathsRelativeAndAbsolute) {
  struct {
    const char* archive;
    const char* base;  // relative ones start from the case's folder
  } forms[] = {
      {"data.par", "data"},
      {".\\data.par", ".\\data\\"},
      {"{root}\\data.par", "{root}\\data"},
      {"{root/}/data.par", "{root/}/data"},
      {"\\\\?\\{root}\\data.par", "\\\\?\\{root}\\data"},
  };
  for (const auto& form : forms) {
    packcase c({{"f", {{"gone", "old"}, {"a", "a"}}}});
    fs::remove(c.member("f", "gone"));
    writefile(c.member("f", "a"), std::string("edited"));
    const std::string archive = fill(form.archive, c.dir.root());
    const std::string base = fill(form.base, c.dir.root());
    const workingdirectory inside(c.dir.root());

    const auto result = velkor({archive, base, "del"});

    const std::string gone = base + "\\f\\gone";
    EXPECT_EQ(result.exitcode, 1) << archive;
    EXPECT_EQ(result.output, lines("Problem! File not exists: " + gone +
                                   " \nError in deleting a file: " + gone + " \n"))
        << archive;
    EXPECT_EQ(readfile(c.archive),
              fixtures::buildarchive({{"f", {{"gone", "old"}, {"a", "edited"}}}}))
        << archive;
    EXPECT_FALSE(fs::exists(c.unpacked / "f")) << archive;
    EXPECT_TRUE(fs::exists(c.unpacked)) << archive;
  }
}

// The game names folders with "/" ("models/trees"); a "\\?\" base takes
// every character as written, so each "/" must become "\" as it is joined.
TEST(WindowsCli, FolderNamesWithSlashesUnderAnExtendedBase) {
  const std::vector<fixtures::folder> folders = {{"models/trees", {{"oak.bin", "old oak"}}}};
  packcase c(folders);
  writefile(c.member("models/trees", "oak.bin"), std::string("new oak"));
  const std::string extended = "\\\\?\\" + c.dir.root().string();

  const auto rebuilt = velkor({extended + "\\data.par", extended + "\\data", "nodel"});
  EXPECT_EQ(rebuilt.output, "");
  EXPECT_EQ(rebuilt.exitcode, 0);
  EXPECT_EQ(readfile(c.archive),
            fixtures::buildarchive({{"models/trees", {{"oak.bin", "new oak"}}}}));

  const auto unpacked = velkor({"--unpack", extended + "\\data.par", extended + "\\out"});
  EXPECT_EQ(unpacked.output, "");
  EXPECT_EQ(unpacked.exitcode, 0);
  EXPECT_EQ(readfile(c.dir.root() / "out" / "models" / "trees" / "oak.bin"),
            readfile(c.member("models/trees", "oak.bin")));
}

TEST(WindowsCli, ReadOnlyOrHeldArchiveIsLeftWithTheRebuildBeside) {
  for (const bool readonly : {true, false}) {
    const char* what = readonly ? "read-only" : "held open";
    packcase c({{"f", {{"a", "a"}}}});
    writefile(c.member("f", "a"), std::string("edited"));
    const auto old = readfile(c.archive);
    const std::string temp = c.archive.string() + "_temp";
    if (readonly) fs::permissions(c.archive, fs::perms::owner_read, fs::perm_options::replace);
    // Opened as the game opens its archives: Windows then refuses to replace it.
    std::ifstream held;
    if (!readonly) held.open(c.archive, std::ios::binary);

    const auto result = velkor({c.archive.string(), c.unpacked.string(), "del"});
    held.close();
    fs::permissions(c.archive, fs::perms::owner_all, fs::perm_options::add);

    EXPECT_EQ(result.exitcode, 1) << what;
    EXPECT_EQ(result.output, lines("Error in renaming a file: " + temp + " \n")) << what;
    EXPECT_EQ(readfile(c.archive), old) << what;
    EXPECT_EQ(readfile(temp), fixtures::buildarchive({{"f", {{"a", "edited"}}}})) << what;
    EXPECT_TRUE(fs::exists(c.member("f", "a"))) << what;
  }
}

// Another program (a scanner, cloud sync) holds the archive open while the
// rebuild is ready, and lets it go a moment later: velkor waits and replaces
// it as usual.
TEST(WindowsCli, ArchiveLetGoWithinTheWaitIsReplaced) {
  packcase c({{"f", {{"a", "a"}}}});
  writefile(c.member("f", "a"), std::string("edited"));
  const std::string temp = c.archive.string() + "_temp";
  // Held as the game holds it, by a handle velkor does not inherit.
  HANDLE held = ::CreateFileW(c.archive.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::thread release([&] {
    // Once the rebuild waits beside the archive, hold on a little longer.
    const auto giveup = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(temp) && std::chrono::steady_clock::now() < giveup) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::CloseHandle(held);
  });

  const auto result = velkor({c.archive.string(), c.unpacked.string(), "del"});
  release.join();

  EXPECT_EQ(result.exitcode, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(readfile(c.archive), fixtures::buildarchive({{"f", {{"a", "edited"}}}}));
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_FALSE(fs::exists(c.member("f", "a")));
}

// The bytes the ANSI code page reads as a C1 control, U+0080 to U+009F (in
// Western 1252: 0x81, 0x8D, 0x8F, 0x90 and 0x9D), each with its character.
std::vector<std::pair<char, wchar_t>> c1bytes() {
  std::vector<std::pair<char, wchar_t>> found;
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    const char text = static_cast<char>(byte);
    wchar_t wide[2];
    if (::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, &text, 1, wide, 2) == 1 &&
        wide[0] >= 0x80 && wide[0] <= 0x9F) {
      found.emplace_back(text, wide[0]);
    }
  }
  return found;
}

TEST(WindowsCli, C1ControlsReadFromTheCodePagePrintAsEscapes) {
  const auto bytes = c1bytes();
  if (bytes.empty()) GTEST_SKIP() << "this code page reads no byte as a C1 control";
  for (const auto& [byte, character] : bytes) {
    // U+009D would start a command to the terminal, up to the next BEL.
    const std::string name = std::string("x") + byte + "0;owned";
    char shown[16];
    std::snprintf(shown, sizeof shown, "x\\u%04X0;owned", static_cast<unsigned>(character));
    // The tree lacks that member, which names it in a line.
    scratch dir;
    const fs::path archive = dir.root() / "data.par";
    const fs::path base = dir.root() / "data";
    writefile(archive, fixtures::buildarchive({{"f", {{name, "old"}, {"a", "a"}}}}));
    fixtures::unpack({{"f", {{"a", "a"}}}}, base);

    const auto result = velkor({archive.string(), base.string(), "nodel"});

    EXPECT_EQ(result.exitcode, 1) << shown;
    EXPECT_EQ(result.output,
              lines("Problem! File not exists: " + base.string() + "\\f\\" + shown + " \n"));
  }
}

// What a run in a console window of its own (as a double-click starts it)
// printed into its redirected output, and how it ended.
struct ownconsolerun {
  bool ended = false;  // false when it was still running after a minute
  DWORD exitcode = 0;
  std::string output;
};

ownconsolerun runinownconsole(const std::string& arguments, HANDLE input) {
  ownconsolerun run;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readend = nullptr;
  HANDLE writeend = nullptr;
  if (!::CreatePipe(&readend, &writeend, &inheritable, 0)) return run;
  ::SetHandleInformation(readend, HANDLE_FLAG_INHERIT, 0);
  std::wstring line = L"\"" + fs::path(VELKOR_BINARY).wstring() + L"\" " +
                      std::wstring(arguments.begin(), arguments.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = writeend;
  startup.hStdError = writeend;
  PROCESS_INFORMATION process{};
  const BOOL started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                        CREATE_NEW_CONSOLE, nullptr, nullptr, &startup, &process);
  ::CloseHandle(writeend);
  if (started) {
    // The usage text fits in the pipe: the run never waits for a reader.
    run.ended = ::WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
    if (!run.ended) ::TerminateProcess(process.hProcess, 1);
    ::GetExitCodeProcess(process.hProcess, &run.exitcode);
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(readend, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      run.output.append(buffer, got);
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  ::CloseHandle(readend);
  return run;
}

// Alone in a console window that closes with it, velkor waits for Enter
// only when that console is both its input and its output: a run whose
// input or output is redirected never does, and prints no prompt.
TEST(WindowsConsole, ARedirectedRunInAConsoleOfItsOwnNeverWaits) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(nul, INVALID_HANDLE_VALUE);
  // A pipe that stays open with nothing in it, as a script that never types.
  HANDLE silent = nullptr;
  HANDLE typist = nullptr;
  ASSERT_TRUE(::CreatePipe(&silent, &typist, &inheritable, 0));
  ::SetHandleInformation(typist, HANDLE_FLAG_INHERIT, 0);
  // The usage text and nothing more, as any redirected run prints it.
  const auto usage = velkor({"data.par"});
  ASSERT_EQ(usage.exitcode, 2);
  const struct {
    const char* what;
    HANDLE input;
  } inputs[] = {{"from NUL", nul}, {"from a silent pipe", silent}};
  for (const auto& in : inputs) {
    const auto run = runinownconsole("data.par", in.input);
    EXPECT_TRUE(run.ended) << in.what;
    EXPECT_EQ(run.exitcode, 2u) << in.what;
    EXPECT_EQ(run.output, usage.output) << in.what;
  }
  ::CloseHandle(typist);
  ::CloseHandle(silent);
  ::CloseHandle(nul);
}

}  // namespace
}  // namespace velkor::testing
