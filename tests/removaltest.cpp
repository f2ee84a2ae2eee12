// What "del" removes, and what it leaves: a member saved again during the
// run, a folder reached through a link to outside the base folder, a folder
// that cannot be removed, and files another program holds for a moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#ifdef _WIN32
#include <windows.h>

#include <cstring>
#else
#include <unistd.h>
#endif

#include "cli.h"
#include "platform/busyretry.h"
#include "scratch.h"
#include "tests/support/faultinjection.h"
#include "tests/support/modelfilesystem.h"
#include "tests/support/process.h"

namespace velkor::testing {
namespace {

using fixtures::memberdata;
using fixtures::readfile;
using fixtures::writefile;
using platform::outcome;

// An editor saving a member after velkor copied it, just before the new
// archive takes the old one's place: the save is kept and reported, and the
// archive holds what was read.
TEST(Removal, MemberSavedAgainDuringTheRunIsKept) {
  struct {
    const char* what;
    void (*save)(const fs::path& member);
    const char* saved;
  } cases[] = {
      {"rewritten in place, same size",
       [](const fs::path& member) { writefile(member, std::string("SAVED")); }, "SAVED"},
      {"replaced by write-then-rename",
       [](const fs::path& member) {
         writefile(member.string() + ".tmp", std::string("saved"));
         fs::rename(member.string() + ".tmp", member);
       },
       "saved"},
  };
  for (const auto& c : cases) {
    packcase p({{"f", {{"a.bin", "old a"}, {"b.bin", "old b"}}}});
    writefile(p.member("f", "a.bin"), std::string("first"));
    bool saved = false;
    faultinjection editing(platform::realfilesystem(),
                           hookbefore([&](std::string_view operation, const std::string&) {
                             if (operation != "commit" || saved) return;
                             // Past the file system clock's step, as any real save is.
                             std::this_thread::sleep_for(std::chrono::milliseconds(20));
                             c.save(p.member("f", "a.bin"));
                             saved = true;
                           }));

    EXPECT_EQ(repack(editing, p.archive, p.unpacked, "del"),
              "Error in deleting a file: " + p.member("f", "a.bin") + " \n")
        << c.what;
    EXPECT_EQ(memberdata(readfile(p.archive), 0), "first") << c.what;
    const auto kept = readfile(p.member("f", "a.bin"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), c.saved) << c.what;
    EXPECT_FALSE(fs::exists(p.member("f", "b.bin"))) << c.what;
    EXPECT_TRUE(fs::exists(p.unpacked / "f")) << c.what;
  }
}

// What a save changes is judged, not the file's change time alone: two
// members that are one file under two names (hard links) both go, though
// removing the first changes the time of the second; a save whose size and
// modification time are set back as they were is still found by its bytes.
TEST(Removal, ChangeTimeAloneIsNoSaveTheBytesDecide) {
  struct {
    const char* what;
    bool linked;  // b.bin another name of a.bin
    bool save;    // a.bin saved with its time set back, during the run
    std::string printed;
  } cases[] = {
      {"two members, one file", true, false, ""},
      {"saved, its time set back", false, true, "a.bin"},
  };
  for (const auto& c : cases) {
    // Windows judges by the last write time, which a program may set back.
    if (c.save && platform::separator == '\\') continue;
    packcase p({{"f", {{"a.bin", "first"}, {"b.bin", "first"}}}});
    if (c.linked) {
      fs::remove(p.member("f", "b.bin"));
      std::error_code made;
      fs::create_hard_link(p.member("f", "a.bin"), p.member("f", "b.bin"), made);
      if (made) GTEST_SKIP() << "no hard links here: " << made.message();
    }
    bool saved = !c.save;
    faultinjection editing(platform::realfilesystem(),
                           hookbefore([&](std::string_view operation, const std::string&) {
                             if (operation != "commit" || saved) return;
                             const fs::path member = p.member("f", "a.bin");
                             const auto time = fs::last_write_time(member);
                             std::this_thread::sleep_for(std::chrono::milliseconds(20));
                             writefile(member, std::string("SAVED"));
                             fs::last_write_time(member, time);
                             saved = true;
                           }));

    const std::string printed = repack(editing, p.archive, p.unpacked, "del");

    const std::string kept = c.printed.empty() ? "" : p.member("f", c.printed);
    EXPECT_EQ(printed, kept.empty() ? "" : "Error in deleting a file: " + kept + " \n") << c.what;
    EXPECT_EQ(memberdata(readfile(p.archive), 0), "first") << c.what;
    EXPECT_EQ(fs::exists(p.member("f", "a.bin")), c.save) << c.what;
    EXPECT_FALSE(fs::exists(p.member("f", "b.bin"))) << c.what;
  }
}

// BASE/models is a link to a folder: outside the base folder its files are
// packed and kept without a word; a link that stays inside is followed as
// any folder.
TEST(Removal, DelRemovesNothingThroughAFolderLinkOutsideTheBase) {
  for (const bool outside : {true, false}) {
    const char* what = outside ? "link to outside" : "link to inside";
    packcase p({{"models", {{"m.bin", "old m"}}}, {"f", {{"a.bin", "old a"}}}});
    const fs::path target = outside ? p.dir.root() / "elsewhere" : p.unpacked / "real";
    fs::rename(p.unpacked / "models", target);
    std::error_code made;
    fs::create_directory_symlink(target, p.unpacked / "models", made);
    if (made) GTEST_SKIP() << "no folder links here: " << made.message();
    writefile(target / "m.bin", std::string("edited m"));

    EXPECT_EQ(repack(p, "del"), "") << what;

    EXPECT_EQ(memberdata(readfile(p.archive), 0), "edited m") << what;
    EXPECT_EQ(fs::exists(target / "m.bin"), outside) << what;
    EXPECT_TRUE(fs::exists(target)) << what;
    EXPECT_FALSE(fs::exists(p.member("f", "a.bin"))) << what;
  }
}

// Nested: inner.par_folder is a link to outside the base folder. Its files
// stay, and so does the nested archive beside it.
TEST(Removal, NestedFolderLinkedOutsideTheBaseKeepsItsArchive) {
  const std::vector<fixtures::folder> inner = {{"deep", {{"leaf.txt", "old leaf"}}}};
  const auto innerarchive = fixtures::buildarchive(inner);
  packcase p({{"top", {{"inner.par", std::string(innerarchive.begin(), innerarchive.end())}}}});
  const fs::path elsewhere = p.dir.root() / "elsewhere";
  fixtures::unpack(inner, elsewhere);
  writefile(elsewhere / "deep" / "leaf.txt", std::string("new leaf"));
  std::error_code made;
  fs::create_directory_symlink(elsewhere, p.member("top", "inner.par_folder"), made);
  if (made) GTEST_SKIP() << "no folder links here: " << made.message();

  EXPECT_EQ(repack(p, "del"), "");

  EXPECT_TRUE(fs::exists(elsewhere / "deep" / "leaf.txt"));
  EXPECT_TRUE(fs::exists(p.member("top", "inner.par")));
  EXPECT_TRUE(fs::exists(p.member("top", "inner.par_folder")));
  const std::string packed = memberdata(readfile(p.archive), 0);
  EXPECT_EQ(memberdata(std::vector<std::uint8_t>(packed.begin(), packed.end()), 0), "new leaf");
}

// data.par holds f/a.bin and the nested inner.par (deep/leaf.txt); shaped
// as the game's, each archive has a "." root record first too.
struct nestedtree {
  explicit nestedtree(fixtures::shape made = fixtures::shape::plain) {
    std::vector<fixtures::folder> inner = {{"deep", {{"leaf.txt", "old leaf"}}}};
    if (made == fixtures::shape::game) inner.insert(inner.begin(), {".", {}});
    const auto innerarchive = fixtures::buildarchive(inner, made);
    std::vector<fixtures::folder> outer = {
        {"f",
         {{"a.bin", "old a"},
          {"inner.par", std::string(innerarchive.begin(), innerarchive.end())}}}};
    if (made == fixtures::shape::game) outer.insert(outer.begin(), {".", {}});
    p = std::make_unique<packcase>(outer, made);
    fixtures::unpack(inner, innerfolder());
  }
  fs::path innerfolder() const { return p->member("f", "inner.par_folder"); }
  std::unique_ptr<packcase> p;
};

// A symbolic link at `link` to `target`. Under Wine, where Windows programs
// cannot make one, Linux's own `ln` makes it: a link that Windows programs
// take for the file it leads to. Wine tells no Linux program's exit status
// (`ln` that made its link ends in 1 there), and its process may end before
// the program has: the link is waited for, a few seconds at most.
bool makelink(const fs::path& target, const fs::path& link) {
  std::error_code made;
  fs::create_symlink(target, link, made);
  if (!made) return true;
#ifdef _WIN32
  using unixnamefunction = char*(__cdecl*)(const wchar_t*);
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  const FARPROC found = kernel ? ::GetProcAddress(kernel, "wine_get_unix_file_name") : nullptr;
  if (found == nullptr) return false;
  unixnamefunction unixname = nullptr;
  std::memcpy(&unixname, &found, sizeof unixname);
  char* const from = unixname(target.wstring().c_str());
  char* const at = unixname(link.wstring().c_str());
  bool linked = false;
  if (from != nullptr && at != nullptr) {
    runprogram({"Z:\\bin\\ln", "-s", from, at});
    for (int wait = 0; wait < 500 && !linked; ++wait) {
      linked = fs::exists(fs::symlink_status(link));
      if (!linked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ::HeapFree(::GetProcessHeap(), 0, from);
  ::HeapFree(::GetProcessHeap(), 0, at);
  return linked;
#else
  return false;
#endif
}

// "del" removes a member that is a link, never the file it leads to: a file
// outside the base folder, or a user's file inside it. A link that cannot be
// told from its target (a Linux link under Wine) stays, and is named, whether
// its bytes are compared (its target written just now) or its status alone
// decides (written long before the run; Linux stamps the link's own change,
// which no program sets back).
TEST(Removal, MemberThatIsALinkGoesNeverItsTarget) {
  for (const bool writtenlongbefore : {false, true}) {
    packcase p({{"f", {{"a.bin", "old a"}, {"b.bin", "old b"}}}});
    const fs::path outside = p.dir.root() / "outside.bin";
    const fs::path mine = p.unpacked / "mine.bin";
    writefile(outside, std::string("old a"));
    writefile(mine, std::string("old b"));
    if (writtenlongbefore) {
      for (const fs::path& target : {outside, mine}) {
        fs::last_write_time(target, fs::last_write_time(target) - std::chrono::hours(1));
      }
    }
    const fs::path links[] = {p.member("f", "a.bin"), p.member("f", "b.bin")};
    for (const fs::path& link : links) fs::remove(link);
    if (!makelink(outside, links[0]) || !makelink(mine, links[1])) {
      GTEST_SKIP() << "this system cannot make links";
    }

    const std::string printed = repack(platform::realfilesystem(), p.archive, p.unpacked, "del");

    ASSERT_TRUE(fs::exists(outside) && fs::exists(mine)) << writtenlongbefore;
    const auto a = readfile(outside);
    const auto b = readfile(mine);
    EXPECT_EQ(std::string(a.begin(), a.end()), "old a") << writtenlongbefore;
    EXPECT_EQ(std::string(b.begin(), b.end()), "old b") << writtenlongbefore;
    std::string named;
    for (const fs::path& link : links) {
      if (fs::exists(fs::symlink_status(link))) {
        named += "Error in deleting a file: " + link.string() + " \n";
      }
    }
    EXPECT_EQ(printed, named) << writtenlongbefore;
  }
}

using windowfunction = std::function<std::optional<std::uint64_t>(const std::string&)>;
std::optional<std::uint64_t> unknownkind(const std::string&) { return std::nullopt; }
std::optional<std::uint64_t> finestep(const std::string&) { return 10; }

// The model of the tree under `root` on a file system whose change window
// `windowof` tells, and whose times, when `frozen`, tell nothing of a save:
// every file shows the same change time, as on fusefat, which never changes
// it, or on a file system that stamps whole seconds.
modelsettings stamping(windowfunction windowof, bool frozen) {
  modelsettings settings;
  settings.changewindowat = std::move(windowof);
  if (frozen) settings.frozenstamp = 1000;
  return settings;
}

// A repack of the case on the model, its end laid out on the disk again.
std::string repackonmodel(modelfilesystem& model, faultplan plan, const packcase& p) {
  model.load(p.dir.root());
  faultinjection seam(model, std::move(plan));
  const std::string printed = repack(seam, p.archive, p.unpacked, "del");
  materialize(model.cached(utf8(p.dir.root())), p.dir.root());
  return printed;
}

// A save in place that keeps both size and change time, just before the new
// archive takes the old one's place: wherever the times cannot tell it, the
// bytes do, and the save stays.
TEST(Removal, SaveThatKeepsSizeAndTimeIsFoundByItsBytes) {
  const struct {
    const char* what;
    windowfunction windowof;
  } cases[] = {
      {"a file system of unknown kind (FUSE, FAT)", unknownkind},
      {"a fine step, but changed as the rebuild began", finestep},
      {"a fine step for members, the archive's own file system unknown",
       [](const std::string& path) -> std::optional<std::uint64_t> {
         if (path.ends_with(".par")) return std::nullopt;
         return 10;
       }},
  };
  for (const auto& c : cases) {
    packcase p({{"f", {{"a.bin", "old a"}, {"b.bin", "old b"}}}});
    writefile(p.member("f", "a.bin"), std::string("first"));
    modelfilesystem model(stamping(c.windowof, true));
    const auto save = [&](std::string_view operation, const std::string&) {
      if (operation == "commit") model.put(p.member("f", "a.bin"), "SAVED");
    };

    EXPECT_EQ(repackonmodel(model, hookbefore(save), p),
              "Error in deleting a file: " + p.member("f", "a.bin") + " \n")
        << c.what;
    EXPECT_EQ(memberdata(readfile(p.archive), 0), "first") << c.what;
    const auto kept = readfile(p.member("f", "a.bin"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "SAVED") << c.what;
    EXPECT_FALSE(fs::exists(p.member("f", "b.bin"))) << c.what;
  }
}

// Members nobody touched go without a word, compared or not; only where
// every write is stamped at a fine step and their times lie clearly before
// the rebuild began are they spared a second read. The model's members were
// last changed 10 s before the run, the nested archive when it was rebuilt,
// a few microseconds before its parent's rebuild began.
TEST(Removal, UntouchedMembersGoWhetherComparedOrNot) {
  constexpr std::uint64_t second = 1000000000;
  const struct {
    const char* what;
    windowfunction windowof;
    bool compared;
  } cases[] = {
      {"unknown kind", unknownkind, true},
      {"fine step, changed just before",
       [](const std::string&) -> std::optional<std::uint64_t> { return 60 * second; }, true},
      {"fine step, changed clearly before",
       [](const std::string&) -> std::optional<std::uint64_t> { return 1; }, false},
  };
  for (const auto& c : cases) {
    nestedtree n;
    // Reads of the new archive once it is in place: the comparisons.
    bool committed = false;
    int archivereads = 0;
    const auto count = [&](std::string_view operation, const std::string& path) {
      if (operation == "commit") committed = true;
      if (committed && operation == "read" && path == n.p->archive.string()) ++archivereads;
    };
    modelfilesystem model(stamping(c.windowof, false));
    EXPECT_EQ(repackonmodel(model, hookbefore(count), *n.p), "") << c.what;
    EXPECT_FALSE(fs::exists(n.p->unpacked / "f")) << c.what;
    EXPECT_EQ(memberdata(readfile(n.p->archive), 0), "old a") << c.what;
    EXPECT_EQ(archivereads > 0, c.compared) << c.what;
  }
}

// A comparison that cannot be made keeps the member: a read that fails keeps
// that one member, and a new archive that cannot be read back keeps every
// member that needed it, with one line for the archive.
TEST(Removal, ComparisonThatCannotBeMadeKeepsTheMember) {
  const struct {
    const char* what;
    const char* operation;  // the first such call after the rename fails
    const char* ending;     // of its path
    bool keepsb;
    const char* line;
  } cases[] = {
      {"a read of the new archive fails", "read", "data.par", false, "data/f/a.bin"},
      {"the comparison fails", "remove", "a.bin", false, "data/f/a.bin"},
      {"the new archive cannot be opened", "openstatus", "data.par", true, "data.par"},
  };
  for (const auto& c : cases) {
    packcase p({{"f", {{"a.bin", "old a"}, {"b.bin", "old b"}}}});
    bool replaced = false;
    bool struck = false;
    faultplan plan = failwhere([&](std::string_view operation, const std::string& path) {
      if (!replaced || struck || operation != c.operation || !path.ends_with(c.ending)) {
        return false;
      }
      struck = true;
      return true;
    });
    plan.before = [&](std::string_view operation, const std::string&) {
      if (operation == "commit") replaced = true;
    };
    modelfilesystem model(stamping(unknownkind, true));
    const bool archiveline = std::string_view(c.line) == "data.par";
    const std::string path = (p.dir.root() / fs::path(c.line)).make_preferred().string();

    EXPECT_EQ(
        repackonmodel(model, std::move(plan), p),
        (archiveline ? "Error in reading a file: " : "Error in deleting a file: ") + path + " \n")
        << c.what;
    EXPECT_TRUE(fs::exists(p.member("f", "a.bin"))) << c.what;
    EXPECT_EQ(fs::exists(p.member("f", "b.bin")), c.keepsb) << c.what;
    EXPECT_EQ(memberdata(readfile(p.archive), 1), "old b") << c.what;
  }
}

// A folder removal that fails for another reason than "not empty" is
// reported; a nested archive then stays beside its folder.
TEST(Removal, FailedFolderRemovalIsReportedNotEmptyIsNot) {
  struct {
    const char* what;
    const char* folderending;  // of the folder whose removal fails
    outcome as;
    bool reported;
  } cases[] = {
      {"folder denied", "f", outcome::failed, true},
      {"nested folder denied", "inner.par_folder", outcome::failed, true},
      {"folder not empty", "f", outcome::notempty, false},
      {"nested folder not empty", "inner.par_folder", outcome::notempty, false},
  };
  for (const auto& c : cases) {
    for (const fixtures::shape made : {fixtures::shape::plain, fixtures::shape::game}) {
      nestedtree n(made);
      const auto failing = [&](std::string_view operation, const std::string& path) {
        return operation == "removedirectory" && path.ends_with(c.folderending);
      };
      faultinjection faulty(platform::realfilesystem(), failwhereas(failing, c.as));
      const std::string folder =
          c.folderending[0] == 'f' ? (n.p->unpacked / "f").string() : n.innerfolder().string();

      EXPECT_EQ(repack(faulty, n.p->archive, n.p->unpacked, "del"),
                c.reported ? "Error in deleting a file: " + folder + " \n" : "")
          << c.what;
      EXPECT_TRUE(fs::exists(folder)) << c.what;
      EXPECT_FALSE(fs::exists(n.p->member("f", "a.bin"))) << c.what;
      EXPECT_FALSE(fs::exists(n.innerfolder() / "deep" / "leaf.txt")) << c.what;
      // The nested archive leaves the tree only together with its folder.
      const bool nestedstays = std::string(c.folderending) != "f";
      EXPECT_EQ(fs::exists(n.p->member("f", "inner.par")), nestedstays) << c.what;
    }
  }
}

// A folder without search permission is named itself. Root passes every
// permission check, so as root the tool runs as "nobody" (through setpriv),
// on a tree that user owns.
TEST(Removal, FolderThatCannotBeSearchedIsNamed) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX permissions";
#else
  std::vector<std::string> command = {VELKOR_BINARY};
  packcase p({{"scripts", {{"hello.txt", "old"}}}});
  fs::permissions(p.unpacked / "scripts", fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
  if (fs::status(p.unpacked / "scripts").permissions() !=
      (fs::perms::owner_read | fs::perms::owner_write)) {
    GTEST_SKIP() << "this file system keeps no modes (FAT, NTFS through FUSE)";
  }
  if (::geteuid() == 0) {
    const fs::path setpriv = "/usr/bin/setpriv";
    if (!fs::exists(setpriv)) GTEST_SKIP() << "root searches any folder, and no setpriv";
    constexpr ::uid_t nobody = 65534;
    EXPECT_EQ(::lchown(p.dir.root().c_str(), nobody, nobody), 0);
    for (const auto& entry : fs::recursive_directory_iterator(p.dir.root())) {
      EXPECT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0);
    }
    command.insert(command.begin(),
                   {setpriv.string(), "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  const auto old = readfile(p.archive);
  command.insert(command.end(), {p.archive.string(), p.unpacked.string(), "del"});

  const programresult result = runprogram(command);
  fs::permissions(p.unpacked / "scripts", fs::perms::owner_all, fs::perm_options::replace);

  EXPECT_EQ(result.exitcode, 1);
  EXPECT_EQ(result.output, "Error in reading a file: " + (p.unpacked / "scripts").string() + " \n");
  EXPECT_EQ(readfile(p.archive), old);
  EXPECT_TRUE(fs::exists(p.member("scripts", "hello.txt")));
#endif
}

// Files that another program holds for a moment are waited for, with no
// real pause here; the pauses asked for are recorded.
struct waiting {
  std::vector<std::chrono::milliseconds> pauses;
  platform::busyretry::pausefunction pause() {
    return [this](std::chrono::milliseconds length) { pauses.push_back(length); };
  }
  std::chrono::milliseconds total() const {
    std::chrono::milliseconds sum{};
    for (const auto length : pauses) sum += length;
    return sum;
  }
};

TEST(BusyRetry, EachCallThatMeetsABusyFileIsMadeAgain) {
  for (const char* operation : {"openstatus", "create", "commit", "remove", "removedirectory"}) {
    nestedtree n;
    std::map<std::string, int> tries;
    const auto busytwice = [&](std::string_view made, const std::string& path) {
      return made == operation && ++tries[path] <= 2;
    };
    faultinjection faulty(platform::realfilesystem(), failwhereas(busytwice, outcome::busy));
    waiting wait;
    platform::busyretry patient(faulty, wait.pause());

    EXPECT_EQ(repack(patient, n.p->archive, n.p->unpacked, "del"), "") << operation;

    EXPECT_FALSE(tries.empty()) << operation;
    EXPECT_EQ(wait.pauses.size(), 2 * tries.size()) << operation;
    EXPECT_FALSE(fs::exists(n.p->unpacked / "f")) << operation;
    EXPECT_EQ(memberdata(readfile(n.p->archive), 0), "old a") << operation;
  }
}

TEST(BusyRetry, ArchiveBusyForGoodKeepsTheRebuildUnderTheTemporaryName) {
  packcase p({{"f", {{"a.bin", "old"}}}});
  writefile(p.member("f", "a.bin"), std::string("edited"));
  const auto old = readfile(p.archive);
  for (const outcome as : {outcome::busy, outcome::denied}) {
    faultinjection faulty(platform::realfilesystem(),
                          failwhereas([](std::string_view operation,
                                         const std::string&) { return operation == "commit"; },
                                      as));
    waiting wait;
    platform::busyretry patient(faulty, wait.pause());
    const std::string temp = p.archive.string() + "_temp";

    EXPECT_EQ(repack(patient, p.archive, p.unpacked, "del"),
              "Error in renaming a file: " + temp + " \n");

    EXPECT_EQ(wait.pauses.size(), std::size(platform::busyretry::pauses));
    EXPECT_EQ(wait.total(), std::chrono::milliseconds(2000));
    EXPECT_TRUE(std::is_sorted(wait.pauses.begin(), wait.pauses.end()));
    EXPECT_EQ(readfile(p.archive), old);
    EXPECT_EQ(memberdata(readfile(temp), 0), "edited");
    EXPECT_TRUE(fs::exists(p.member("f", "a.bin")));
    fs::remove(temp);
  }
}

// Once a denied access has outlasted the pauses, later ones fail at once; a
// busy file is still waited for, and other failures never are.
TEST(BusyRetry, ADeniedAccessThatLastsIsNotWaitedForAgain) {
  const struct {
    outcome as;
    std::size_t pauses;
  } calls[] = {
      {outcome::failed, 0}, {outcome::notfound, 0}, {outcome::denied, 8},
      {outcome::denied, 0}, {outcome::busy, 8},     {outcome::denied, 0},
  };
  // Every removal ends as told, to show what the retry makes of it.
  faultinjection inner(platform::realfilesystem(),
                       failwhere([](std::string_view operation, const std::string&) {
                         return operation == "remove";
                       }));
  waiting wait;
  platform::busyretry patient(inner, wait.pause());
  for (const auto& c : calls) {
    inner.answeras(c.as);
    wait.pauses.clear();
    EXPECT_EQ(patient.remove("member", platform::always()), c.as);
    EXPECT_EQ(wait.pauses.size(), c.pauses);
  }
}

}  // namespace
}  // namespace velkor::testing
