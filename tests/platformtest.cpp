#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

#include "format/layout.h"
#include "platform/gatheringoutput.h"
#include "scratch.h"
#include "tests/support/faultinjection.h"

namespace velkor::testing {
namespace {

using fixtures::readfile;
using fixtures::writefile;
using bytes = std::vector<std::uint8_t>;

platform::filesystem& real() { return platform::realfilesystem(); }

bytes pattern(std::size_t size, std::uint8_t seed) {
  bytes content(size);
  for (std::size_t k = 0; k < size; ++k) content[k] = static_cast<std::uint8_t>(seed + k * 131);
  return content;
}

// Small members are gathered into large writes and large ones copied in
// chunks or by the file system; laid out one after another with padding
// between, as a rebuild does, every byte lands where it belongs whichever way
// it went.
TEST(Platform, CopiesEveryMemberToItsPlaceWhicheverWayItGoes) {
  scratch dir;
  const std::size_t sizes[] = {0, 1, 2047, 2048, 65535, 65536, 300001, 5, 3 << 20, 70000, 9};
  const fs::path output = dir.root() / "out";
  bytes expected;
  {
    const auto to = real().create(output.string(), platform::createkind::temporary).file;
    ASSERT_TRUE(to);
    const bytes zeros(format::alignment);
    for (std::size_t k = 0; k < std::size(sizes); ++k) {
      fs::path member = dir.root() / "m";
      member += std::to_string(k);
      const bytes content = pattern(sizes[k], static_cast<std::uint8_t>(k));
      writefile(member, content);
      const auto from = real().openstatus(member.string()).file;
      ASSERT_TRUE(from);
      const std::uint64_t at = expected.size();
      EXPECT_EQ(to->copyfrom(*from, 0, at, content.size()), platform::copyresult::ok) << sizes[k];
      const std::uint64_t padding = format::roundup(at + content.size()) - at - content.size();
      EXPECT_TRUE(to->writeall(at + content.size(), {zeros.data(), padding})) << sizes[k];
      expected.insert(expected.end(), content.begin(), content.end());
      expected.resize(format::roundup(expected.size()), 0);
    }
    EXPECT_TRUE(to->flush());
    EXPECT_TRUE(to->close());
  }
  EXPECT_EQ(readfile(output), expected);
}

// A member that is shorter than its length said is a read failure, however
// it was being copied, and what was written before it stays whole.
TEST(Platform, SourceShorterThanTheCopyIsAReadFailure) {
  for (const std::size_t size : {std::size_t{100}, std::size_t{200000}}) {
    scratch dir;
    const fs::path member = dir.root() / "member";
    const fs::path output = dir.root() / "out";
    writefile(member, pattern(size, 7));
    const auto from = real().openstatus(member.string()).file;
    const auto to = real().create(output.string(), platform::createkind::temporary).file;
    ASSERT_TRUE(from && to);
    const bytes first = pattern(10, 1);
    ASSERT_TRUE(to->writeall(0, first));
    EXPECT_EQ(to->copyfrom(*from, 0, first.size(), size + 10), platform::copyresult::readfailed)
        << size;
    const bytes next = pattern(10, 2);
    EXPECT_TRUE(to->writeall(first.size(), next)) << size;
    EXPECT_TRUE(to->close());
    bytes both = first;
    both.insert(both.end(), next.begin(), next.end());
    const bytes written = readfile(output);
    ASSERT_GE(written.size(), both.size()) << size;
    EXPECT_EQ(bytes(written.begin(), written.begin() + 20), both) << size;
    // Room taken for a small read that failed is given back, never written.
    if (size < 65536) {
      EXPECT_EQ(written.size(), both.size());
    }
  }
}

#ifndef _WIN32
// Caps the size of the files this process may write, as a disk that fills
// would: writes past the cap fail with EFBIG instead of raising a signal.
class filesizecap {
 public:
  explicit filesizecap(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldsignal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit capped = old_;
    capped.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &capped);
  }
  filesizecap(const filesizecap&) = delete;
  filesizecap& operator=(const filesizecap&) = delete;
  ~filesizecap() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldsignal_);
  }

 private:
  rlimit old_{};
  void (*oldsignal_)(int);
};

// A write the disk refuses is a write failure: at once for a large copy, at
// the latest when flushing for small writes gathered in memory.
TEST(Platform, RefusedWritesFailTheCopyOrTheFlush) {
  scratch dir;
  const fs::path member = dir.root() / "member";
  writefile(member, pattern(200000, 3));
  const auto from = real().openstatus(member.string()).file;
  ASSERT_TRUE(from);
  const filesizecap cap(1000);

  const auto large =
      real().create((dir.root() / "large").string(), platform::createkind::temporary).file;
  ASSERT_TRUE(large);
  EXPECT_EQ(large->copyfrom(*from, 0, 0, 200000), platform::copyresult::writefailed);

  const auto small =
      real().create((dir.root() / "small").string(), platform::createkind::temporary).file;
  ASSERT_TRUE(small);
  EXPECT_EQ(small->copyfrom(*from, 0, 2000, 100), platform::copyresult::ok);
  EXPECT_FALSE(small->flush());
  EXPECT_FALSE(small->writeall(2100, pattern(10, 4)));
  EXPECT_FALSE(small->close());
}

// A rebuild is its owner's alone while it is written, whatever the archive
// lets others do; its commit gives it the archive's access rights, and its
// owner and group where the run may set them (a run as root may), with the
// rename.
TEST(Platform, RebuildIsPrivateUntilItsCommitGivesItTheArchivesAccess) {
  const bool root = ::geteuid() == 0;
  for (const ::mode_t mode : {0600u, 0640u, 0664u}) {
    SCOPED_TRACE(std::to_string(mode));
    scratch dir;
    const std::string archive = (dir.root() / "data.par").string();
    const std::string temp = archive + "_temp";
    writefile(archive, std::string("old"));
    struct stat set {};
    if (::chmod(archive.c_str(), mode) != 0 ||
        (root && ::chown(archive.c_str(), 1234, 5678) != 0) || ::stat(archive.c_str(), &set) != 0 ||
        (set.st_mode & 07777) != mode) {
      GTEST_SKIP() << "this file system keeps no modes or owners (FAT, NTFS through FUSE)";
    }
    const platform::filestatus old = real().status(archive);
    const platform::createdfile made = real().create(temp, platform::createkind::rebuild);
    ASSERT_EQ(made.result, platform::outcome::ok);
    ASSERT_TRUE(made.file->writeall(0, pattern(100, 1)));
    ASSERT_TRUE(made.file->flush());
    struct stat written {};
    ASSERT_EQ(::stat(temp.c_str(), &written), 0);
    EXPECT_EQ(written.st_mode & 077, 0u);

    const platform::commitresult committed = made.file->commit(archive, old);

    EXPECT_TRUE(committed.named);
    EXPECT_EQ(committed.result, platform::outcome::ok);
    struct stat rebuilt {};
    ASSERT_EQ(::stat(archive.c_str(), &rebuilt), 0);
    EXPECT_EQ(readfile(archive), pattern(100, 1));
    EXPECT_EQ(rebuilt.st_mode & 07777, mode);
    EXPECT_EQ(rebuilt.st_uid, set.st_uid);
    EXPECT_EQ(rebuilt.st_gid, set.st_gid);
  }
}
#endif

// Members of a folder that is not there are looked up by their whole paths
// and reported as missing, each with its own path.
// An output file whose writes reach a byte vector, and fail once `room` is
// used up, as a disk that fills.
class fillingoutput final : public platform::gatheringoutput {
 public:
  explicit fillingoutput(std::size_t room)
      : gatheringoutput("filling", platform::createkind::temporary), room_(room) {}
  ~fillingoutput() override { drain(); }
  bytes written;
  int writes = 0;
  platform::copyresult copyfrom(platform::inputfile& from, std::uint64_t fromoffset,
                                std::uint64_t tooffset, std::uint64_t length) override {
    return platform::copybychunks(from, fromoffset, *this, tooffset, length);
  }
  platform::commitresult commit(const std::string&,
                                const std::optional<platform::filestatus>&) override {
    return {};
  }
  platform::outcome discard() override { return platform::outcome::ok; }

 protected:
  bool writedirect(std::uint64_t offset, std::span<const std::uint8_t> from) override {
    ++writes;
    if (offset + from.size() > room_) return false;
    if (written.size() < offset + from.size()) written.resize(offset + from.size());
    std::copy(from.begin(), from.end(), written.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
  }
  bool syncfile() override { return true; }
  bool closefile() override { return true; }

 private:
  std::size_t room_;
};

// The copy a fault strikes is the system's own, the kernel's where the
// volume offloads copies (XFS, Btrfs): struck, it puts the first half of a
// large member and answers a failed write, as a disk that fills midway.
TEST(Platform, StruckCopyIsTheSystemsOwnAndStopsHalfway) {
  scratch dir;
  const fs::path member = dir.root() / "member";
  const fs::path copy = dir.root() / "copy";
  const bytes content = pattern(300000, 5);
  writefile(member, content);
  faultinjection seam(real(), failwhere([](std::string_view operation, const std::string&) {
                        return operation == "copy";
                      }));
  const auto from = seam.openstatus(member.string()).file;
  const auto to = seam.create(copy.string(), platform::createkind::temporary).file;
  ASSERT_TRUE(from && to);

  EXPECT_EQ(to->copyfrom(*from, 0, 0, content.size()), platform::copyresult::writefailed);

  EXPECT_TRUE(to->close());
  EXPECT_EQ(readfile(copy), bytes(content.begin(), content.begin() + 150000));
}

// Small writes are gathered and reach the file in one piece; once writing out
// what was gathered failed, every later call fails, whichever call found out,
// so that no error is lost.
TEST(Platform, GatheredWritesReachTheFileWholeAndAFailureIsNeverLost) {
  fillingoutput roomy(1 << 20);
  EXPECT_TRUE(roomy.writeall(0, pattern(100, 1)));
  EXPECT_TRUE(roomy.writeall(100, pattern(50, 2)));
  EXPECT_EQ(roomy.writes, 0);
  EXPECT_TRUE(roomy.flush());
  EXPECT_EQ(roomy.writes, 1);
  bytes expected = pattern(100, 1);
  const bytes tail = pattern(50, 2);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(roomy.written, expected);

  // Many small writes in a row: the buffer grows as they come and what it
  // gathered goes out in pieces of about 1 MiB, every byte in its place.
  fillingoutput many(4 << 20);
  bytes whole;
  for (int k = 0; k < 40; ++k) {
    const bytes piece = pattern(60000, static_cast<std::uint8_t>(k));
    EXPECT_TRUE(many.writeall(whole.size(), piece));
    whole.insert(whole.end(), piece.begin(), piece.end());
  }
  EXPECT_TRUE(many.flush());
  EXPECT_EQ(many.writes, 3);
  EXPECT_EQ(many.written, whole);

  for (const char* finder : {"flush", "write", "close"}) {
    SCOPED_TRACE(finder);
    fillingoutput full(120);
    EXPECT_TRUE(full.writeall(0, pattern(100, 1)));
    EXPECT_TRUE(full.writeall(100, pattern(50, 2)));  // gathered: the disk is not asked yet
    const std::string found = finder;
    const bool done = found == "flush"   ? full.flush()
                      : found == "write" ? full.writeall(1 << 19, pattern(100000, 3))
                                         : full.close();
    EXPECT_FALSE(done);
    EXPECT_FALSE(full.writeall(150, pattern(10, 4)));
    EXPECT_FALSE(full.flush());
    EXPECT_FALSE(full.close());
  }
}

TEST(Platform, MissingFolderReportsEachMemberByItsPath) {
  packcase c({{"gone", {{"a.bin", "old a"}, {"b.bin", "old b"}}}, {"here", {{"c.bin", "c"}}}});
  fs::remove_all(c.unpacked / "gone");
  std::string expected;
  for (const char* name : {"a.bin", "b.bin"}) {
    expected += "Problem! File not exists: " + c.member("gone", name) + " \n";
  }
  EXPECT_EQ(repack(c, "nodel"), expected);
  const bytes rebuilt = readfile(c.archive);
  EXPECT_EQ(fixtures::memberdata(rebuilt, 0), "old a");
  EXPECT_EQ(fixtures::memberdata(rebuilt, 1), "old b");
  EXPECT_EQ(fixtures::memberdata(rebuilt, 2), "c");
}

// A save in place or by write-then-rename after the file was read makes it
// another file: it is kept. The pause lets a coarse file-system clock move on.
TEST(Platform, RemovesAFileOnlyWhileItIsTheOneThatWasRead) {
  struct {
    const char* what;
    std::function<void(const fs::path&)> save;
    platform::outcome removed;
  } cases[] = {
      {"untouched", [](const fs::path&) {}, platform::outcome::ok},
      {"rewritten in place", [](const fs::path& file) { writefile(file, std::string("SAVED")); },
       platform::outcome::failed},
      {"replaced by rename",
       [](const fs::path& file) {
         writefile(file.string() + ".new", std::string("saved"));
         fs::rename(file.string() + ".new", file);
       },
       platform::outcome::failed},
  };
  for (const auto& c : cases) {
    scratch dir;
    const fs::path file = dir.root() / "member";
    writefile(file, std::string("first"));
    // Where writes are not stamped at a fine step (exFAT, FAT), only the
    // bytes tell this save: see the next test.
    if (std::string_view(c.what) == "rewritten in place" &&
        !real().volume(file.string()).changewindow) {
      continue;
    }
    const platform::filestatus read = real().openstatus(file.string()).status;
    ASSERT_EQ(read.result, platform::outcome::ok) << c.what;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.save(file);
    EXPECT_EQ(real().remove(file.string(), platform::ifsame(read)), c.removed) << c.what;
    EXPECT_EQ(fs::exists(file), c.removed != platform::outcome::ok) << c.what;
  }
}

// Files removed together, as "del" removes a folder's members, each go or
// stay as they would alone: under Wine their folder's listing, taken once
// they are all open, decides what each one's own handle decides elsewhere.
TEST(Platform, RemovesFilesTogetherEachAsItWouldAlone) {
  struct {
    const char* what;
    const char* folder;
    std::function<void(const fs::path&)> change;
    platform::outcome removed;
    bool stays;
  } cases[] = {
      {"untouched", "f", [](const fs::path&) {}, platform::outcome::ok, false},
      {"rewritten in place", "f",
       [](const fs::path& file) { writefile(file, std::string("SAVED")); },
       platform::outcome::failed, true},
      {"replaced by rename", "f",
       [](const fs::path& file) {
         writefile(file.string() + ".new", std::string("saved"));
         fs::rename(file.string() + ".new", file);
       },
       platform::outcome::failed, true},
      {"removed", "f", [](const fs::path& file) { fs::remove(file); }, platform::outcome::notfound,
       false},
      {"a folder in its place", "f",
       [](const fs::path& file) {
         fs::remove(file);
         fs::create_directory(file);
       },
       platform::outcome::failed, true},
      {"untouched, in another folder", "g", [](const fs::path&) {}, platform::outcome::ok, false},
      {"untouched, after it", "f", [](const fs::path&) {}, platform::outcome::ok, false},
  };
  scratch dir;
  const bool stamped = real().volume(dir.root().string()).changewindow.has_value();
  std::vector<platform::removerequest> requests;
  std::vector<fs::path> files;
  for (const auto& c : cases) {
    fs::create_directories(dir.root() / c.folder);
    files.push_back(dir.root() / c.folder / ("member" + std::to_string(files.size())));
    writefile(files.back(), std::string("first"));
    const platform::filestatus read = real().openstatus(files.back().string()).status;
    ASSERT_EQ(read.result, platform::outcome::ok) << c.what;
    requests.push_back({files.back().string(), platform::ifsame(read)});
  }
  // One file under two names (hard links), both untouched: on Windows both
  // go; on POSIX removing the first moves the second's change time, and it
  // stays for its bytes to decide (see repack/removal.cpp).
  const fs::path names[] = {dir.root() / "f" / "linked", dir.root() / "f" / "linkedtoo"};
  writefile(names[0], std::string("first"));
  std::error_code linked;
  fs::create_hard_link(names[0], names[1], linked);
  if (!linked) {
    for (const fs::path& name : names) {
      requests.push_back({name.string(), platform::ifsame(real().status(name.string()))});
    }
  }
#ifdef _WIN32
  // Named in another spelling than its folder lists it by.
  writefile(dir.root() / "f" / "spelled", std::string("first"));
  requests.push_back({(dir.root() / "f" / "SPELLED").string(),
                      platform::ifsame(real().status((dir.root() / "f" / "spelled").string()))});
#endif
  // Past the file system clock's step, as any real save is.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (std::size_t k = 0; k < std::size(cases); ++k) cases[k].change(files[k]);

  const std::vector<platform::outcome> removed = real().removeeach(requests);

  ASSERT_EQ(removed.size(), requests.size());
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    // Where writes are not stamped at a fine step (exFAT, FAT), only the
    // bytes tell a save in place.
    if (!stamped && std::string_view(cases[k].what) == "rewritten in place") continue;
    EXPECT_EQ(removed[k], cases[k].removed) << cases[k].what;
    EXPECT_EQ(fs::exists(files[k]), cases[k].stays) << cases[k].what;
  }
  if (!linked) {
    const std::size_t first = std::size(cases);
    EXPECT_EQ(removed[first], platform::outcome::ok);
    EXPECT_FALSE(fs::exists(names[0]));
#ifdef _WIN32
    EXPECT_EQ(removed[first + 1], platform::outcome::ok);
    EXPECT_FALSE(fs::exists(names[1]));
#else
    EXPECT_EQ(removed[first + 1], platform::outcome::failed);
    EXPECT_TRUE(fs::exists(names[1]));
#endif
  }
#ifdef _WIN32
  EXPECT_EQ(removed.back(), platform::outcome::ok);
  EXPECT_FALSE(fs::exists(dir.root() / "f" / "spelled"));
#endif
}

// A file goes only while it holds exactly the bytes the archive holds for
// it, compared piece by piece however large it is, and is still the file
// that was read.
TEST(Platform, RemovesAFileOnlyWhileItHoldsTheArchivedBytes) {
  const bytes large = pattern((3 << 20) + 17, 7);
  bytes lastdiffers = large;
  lastdiffers.back() ^= 1;
  bytes firstdiffers = large;
  firstdiffers.front() ^= 1;
  const std::uint64_t offset = 4096;
  bytes archive(offset + large.size() + 100, 0x5A);
  std::copy(large.begin(), large.end(), archive.begin() + offset);
  const struct {
    const char* what;
    const bytes& content;
    std::uint64_t at;  // where the archive holds the file's bytes
    bool savedafter;   // grown after it was read
    platform::outcome removed;
  } cases[] = {
      {"the same bytes", large, offset, false, platform::outcome::ok},
      {"the last byte differs", lastdiffers, offset, false, platform::outcome::failed},
      {"the first byte differs", firstdiffers, offset, false, platform::outcome::failed},
      {"the same bytes, saved after the reading", large, offset, true, platform::outcome::failed},
      {"empty", bytes{}, 0, false, platform::outcome::ok},
  };
  for (const auto& c : cases) {
    scratch dir;
    const fs::path file = dir.root() / "member";
    writefile(file, c.content);
    const platform::filestatus read = real().openstatus(file.string()).status;
    ASSERT_EQ(read.result, platform::outcome::ok) << c.what;
    if (c.savedafter) {
      bytes longer = c.content;
      longer.push_back(1);
      writefile(file, longer);
    }
    fixtures::memoryfile held(archive);
    EXPECT_EQ(real().remove(file.string(), platform::ifsamebytes(read, held, c.at)), c.removed)
        << c.what;
    EXPECT_EQ(fs::exists(file), c.removed != platform::outcome::ok) << c.what;
  }
  scratch dir;
  fixtures::memoryfile held(archive);
  EXPECT_EQ(real().remove((dir.root() / "missing").string(), platform::ifsamebytes({}, held, 0)),
            platform::outcome::notfound);
}

TEST(Platform, FolderRemovalTellsNotEmptyFromOtherFailures) {
  scratch dir;
  fs::create_directories(dir.root() / "full");
  writefile(dir.root() / "full" / "file", std::string("x"));
  fs::create_directories(dir.root() / "empty");
  writefile(dir.root() / "file", std::string("x"));
  const std::string root = dir.root().string() + platform::separator;
  EXPECT_EQ(real().removedirectory(root + "full"), platform::outcome::notempty);
  EXPECT_EQ(real().removedirectory(root + "empty"), platform::outcome::ok);
  EXPECT_EQ(real().removedirectory(root + "empty"), platform::outcome::notfound);
  const platform::outcome onafile = real().removedirectory(root + "file");
  EXPECT_NE(onafile, platform::outcome::ok);
  EXPECT_NE(onafile, platform::outcome::notempty);
  EXPECT_TRUE(fs::exists(dir.root() / "full" / "file"));
}

TEST(Platform, MakesFoldersOnlyWhereTheirParentStands) {
  scratch dir;
  const std::string root = dir.root().string() + platform::separator;
  EXPECT_EQ(real().makefolder(root + "made"), platform::outcome::ok);
  EXPECT_EQ(real().makefolder(root + "made"), platform::outcome::ok);  // one stands there
  EXPECT_EQ(real().makefolder(root + "missing" + platform::separator + "child"),
            platform::outcome::notfound);
  writefile(dir.root() / "file", std::string("x"));
  EXPECT_EQ(real().makefolder(root + "file"), platform::outcome::failed);
}

// A new file, made either way, takes a name only where nothing stands, never
// a file or a folder there; one not named leaves nothing at its temporary
// name once discarded.
TEST(Platform, NamesNewFilesOnlyWhereNothingStands) {
  for (const auto kind : {platform::createkind::pending, platform::createkind::temporary}) {
    SCOPED_TRACE(kind == platform::createkind::pending ? "pending" : "temporary");
    scratch dir;
    const std::string root = dir.root().string() + platform::separator;
    writefile(dir.root() / "taken", std::string("a user's file"));
    fs::create_directories(dir.root() / "made");
    for (const char* to : {"taken", "made", "free"}) {
      const platform::createdfile created = real().create(root + "new_unpacking", kind);
      ASSERT_EQ(created.result, platform::outcome::ok) << to;
      ASSERT_TRUE(created.file->writeall(0, pattern(9, 5))) << to;
      const platform::commitresult named = created.file->commit(root + to, std::nullopt);
      if (!named.named) created.file->discard();
      const bool free = std::string_view(to) == "free";
      EXPECT_EQ(named.result, free ? platform::outcome::ok : platform::outcome::exists) << to;
      EXPECT_EQ(named.named, free) << to;
      EXPECT_FALSE(fs::exists(dir.root() / "new_unpacking")) << to;
    }
    const bytes users = readfile(dir.root() / "taken");
    EXPECT_EQ(std::string(users.begin(), users.end()), "a user's file");
    EXPECT_TRUE(fs::is_directory(dir.root() / "made"));
    EXPECT_EQ(readfile(dir.root() / "free"), pattern(9, 5));
  }
}

}  // namespace
}  // namespace velkor::testing
