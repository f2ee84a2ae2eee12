// Two runs on one archive never interleave: the second to reach an archive,
// or an archive nested in it, finds it held and leaves it, and everything it
// would have removed, as it is. The runs are stepped against each other: a
// pause in the tool built on the fault seam (it works where signals cannot
// reach, as under Wine), and on POSIX the real tool stopped by a signal.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include "cli.h"
#include "editedarchive.h"
#include "scratch.h"
#include "tests/support/faultinjection.h"
#include "unpack/readahead.h"

#ifndef VELKOR_FAULTABLE
#error "VELKOR_FAULTABLE names the tool built on the fault-injection seam"
#endif

namespace velkor::testing {
namespace {

using bytes = std::vector<std::uint8_t>;
using fixtures::folder;
using fixtures::readfile;
using fixtures::writefile;

std::string totext(const bytes& data) { return std::string(data.begin(), data.end()); }

// A hold is refused to a second taker, carried over by a rename of the held
// temporary file onto the archive, and ends with its owner.
TEST(Hold, RefusesASecondHolderAndMovesWithTheRename) {
  scratch dir;
  auto& real = platform::realfilesystem();
  const std::string archive = (dir.root() / "data.par").string();
  const std::string temp = archive + "_temp";
  writefile(archive, std::string("old"));
  const platform::createdfile created = real.create(temp, platform::createkind::rebuild);
  ASSERT_EQ(created.result, platform::outcome::ok);
  const std::string content = "new";
  ASSERT_TRUE(created.file->writeall(
      0, std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size())));
  ASSERT_TRUE(created.file->flush());
  const platform::filestatus read = real.status(archive);

  EXPECT_EQ(real.holdarchive((dir.root() / "missing.par").string()).result,
            platform::outcome::notfound);
  platform::heldarchive first = real.holdarchive(archive);
  ASSERT_EQ(first.result, platform::outcome::ok);
  ASSERT_TRUE(first.hold);
  EXPECT_EQ(real.holdarchive(archive).result, platform::outcome::held);
  // A hold blocks no reader.
  EXPECT_EQ(totext(readfile(archive)), "old");

  platform::heldarchive next = real.holdarchive(temp);
  ASSERT_EQ(next.result, platform::outcome::ok);
  first.hold->letgoforreplace();
  const platform::commitresult committed = created.file->commit(archive, read);
  EXPECT_TRUE(committed.named);
  EXPECT_EQ(committed.result, platform::outcome::ok);
  first.hold.reset();
  EXPECT_EQ(totext(readfile(archive)), "new");
  EXPECT_EQ(real.holdarchive(archive).result, platform::outcome::held);

  next.hold.reset();
  EXPECT_EQ(real.holdarchive(archive).result, platform::outcome::ok);
}

// Readers' holds let each other in and keep a rebuild's out, and a
// rebuild's keeps them out.
TEST(Hold, ReadersShareAHoldThatARebuildCannotTake) {
  scratch dir;
  auto& real = platform::realfilesystem();
  const std::string archive = (dir.root() / "data.par").string();
  writefile(archive, std::string("old"));
  using platform::holdkind;

  platform::heldarchive reader = real.holdarchive(archive, holdkind::read);
  ASSERT_EQ(reader.result, platform::outcome::ok);
  platform::heldarchive another = real.holdarchive(archive, holdkind::read);
  EXPECT_EQ(another.result, platform::outcome::ok);
  EXPECT_EQ(real.holdarchive(archive, holdkind::rebuild).result, platform::outcome::held);
  reader.hold.reset();
  EXPECT_EQ(real.holdarchive(archive, holdkind::rebuild).result, platform::outcome::held);
  another.hold.reset();

  const platform::heldarchive rebuild = real.holdarchive(archive, holdkind::rebuild);
  ASSERT_EQ(rebuild.result, platform::outcome::ok);
  EXPECT_EQ(real.holdarchive(archive, holdkind::read).result, platform::outcome::held);
}

// Another writer that takes no hold (a run under another system beside this
// one, say) acts once, just before the call `operation` on the temporary
// archive: it puts its own file at ARCHIVE_temp, or a newer archive at
// ARCHIVE. Windows lets nobody replace a file the run holds open; `took`
// tells whether the writer could.
struct interloper {
  interloper(const packcase& p, const char* operation, const char* puts)
      : archive(p.archive.string()), temp(archive + "_temp") {
    seam = std::make_unique<faultinjection>(
        platform::realfilesystem(),
        faultplan{faultmode::fail,
                  0,
                  [&p, this](std::string_view called, const std::string& path) {
                    return failing && called == "openstatus" && path == p.member("f", "b.bin");
                  },
                  platform::outcome::failed,
                  [this, operation, puts](std::string_view called, const std::string& path) {
                    if (acted || called != operation || path != temp) return;
                    acted = true;
                    act(puts);
                  },
                  {}});
  }
  void act(const std::string& puts) {
    if (puts == "archive") {
      writefile(archive + ".new", std::string("newer"));
      fs::rename(archive + ".new", archive);
      took = true;
      return;
    }
    std::error_code refused;
    fs::remove(temp, refused);
    took = !refused;
    if (took && puts == "temp") writefile(temp, std::string("other"));
  }
  std::string archive;
  std::string temp;
  bool failing = false;  // the rebuild fails at its second member
  bool acted = false;
  bool took = false;
  std::unique_ptr<faultinjection> seam;
};

bool windows() {
#ifdef _WIN32
  return true;
#else
  return false;
#endif
}

TEST(TwoRuns, RebuildGoesOnlyOverTheArchiveItReadAndOnlyAsItsOwn) {
  const struct {
    const char* what;
    const char* operation;
    const char* puts;  // "temp" or "archive"
  } cases[] = {
      {"another file at the temporary name while it is written", "write", "temp"},
      {"another file at the temporary name before the rename", "commit", "temp"},
      {"a newer archive in place before the rename", "commit", "archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    packcase p({{"f", {{"a.bin", "old a"}, {"b.bin", "old b"}}}});
    writefile(p.member("f", "a.bin"), std::string("new a"));
    const bytes old = readfile(p.archive);
    interloper other(p, c.operation, c.puts);

    const std::string output = repack(*other.seam, p.archive, p.unpacked, "del");

    ASSERT_TRUE(other.acted);
    EXPECT_EQ(other.took, !windows() || std::string(c.puts) == "archive");
    if (!other.took) {
      EXPECT_EQ(output, "");
      EXPECT_EQ(fixtures::memberdata(readfile(p.archive), 0), "new a");
      continue;
    }
    EXPECT_EQ(output, "Error in renaming a file: " + other.temp + " \n");
    const bool newer = std::string(c.puts) == "archive";
    EXPECT_EQ(totext(readfile(p.archive)), newer ? "newer" : totext(old));
    if (!newer) {
      EXPECT_EQ(totext(readfile(other.temp)), "other");
    }
    EXPECT_EQ(totext(readfile(p.member("f", "a.bin"))), "new a");
    EXPECT_TRUE(fs::exists(p.member("f", "b.bin")));
  }
}

// A rebuild that fails removes its temporary archive, but never what another
// writer put at that name meanwhile, and a temporary archive another writer
// removed is no failure of this run.
TEST(TwoRuns, FailedRebuildRemovesOnlyItsOwnTemporaryArchive) {
  for (const char* puts : {"temp", "nothing"}) {
    SCOPED_TRACE(puts);
    packcase p({{"f", {{"a.bin", "old a"}, {"b.bin", "old b"}}}});
    const bytes old = readfile(p.archive);
    interloper other(p, "write", puts);
    other.failing = true;

    EXPECT_EQ(repack(*other.seam, p.archive, p.unpacked, "del"),
              "Error in reading a file: " + p.member("f", "b.bin") + " \n");

    ASSERT_TRUE(other.acted);
    EXPECT_EQ(other.took, !windows());
    EXPECT_EQ(readfile(p.archive), old);
    EXPECT_EQ(fs::exists(other.temp), other.took && std::string(puts) == "temp");
    if (fs::exists(other.temp)) {
      EXPECT_EQ(totext(readfile(other.temp)), "other");
    }
  }
}

TEST(TwoRuns, SecondRunFindsTheArchiveHeldAndLeavesEverything) {
  const struct {
    const char* what;
    const char* pauseat;  // where the first run waits
    const char* first;
    bool nested;  // the second run is given the nested archive
    const char* second;
  } cases[] = {
      {"the first writes its temporary archive", "write:data.par_temp", "del", false, "nodel"},
      {"the first keeps everything, the second would remove it", "write:data.par_temp", "nodel",
       false, "del"},
      {"the first removes members after its rename", "remove", "del", false, "del"},
      {"the first rebuilds the nested archive", "write:inner.par_temp", "del", true, "del"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    editedarchive t(3000, 2);
    const fs::path marker = t.dir.root() / "pause";
    runningprogram first(
        {VELKOR_FAULTABLE, t.archive.string(), t.unpacked.string(), c.first},
        {std::string("VELKOR_FAULT=pause:") + c.pauseat, "VELKOR_PAUSE=" + marker.string()});
    ASSERT_TRUE(waitfor(marker.string() + ".paused"));

    const fs::path target = c.nested ? t.inner() : t.archive;
    const fs::path base = c.nested ? fs::path(t.inner().string() + "_folder") : t.unpacked;
    const auto second = velkor({target.string(), base.string(), c.second});
    writefile(marker.string() + ".go", std::string("go"));
    const auto firstresult = first.wait();

    EXPECT_EQ(second.exitcode, 1);
    EXPECT_EQ(second.output, lines("Error in reading a file: " + target.string() + " \n"));
    EXPECT_EQ(firstresult.exitcode, 0) << firstresult.output;
    EXPECT_EQ(firstresult.output, "");
    t.expectasonerunleavesit(c.first);
  }
}

// A reader still at work when a rebuild of its archive starts, or started
// while a rebuild is at work: the second of the two is refused before it
// does anything, whichever it is. On Windows a reader holding the archive
// open would otherwise make the rebuild do all its work and fail at the
// rename.
TEST(TwoRuns, ReaderAndRebuildOfOneArchiveRefuseTheSecond) {
  const std::vector<std::string> readers[] = {
      {"--status", "ARCHIVE", "BASE"}, {"--unpack", "ARCHIVE", "OUT"}, {"--list", "ARCHIVE"}};
  // Where each reader waits: at a call it makes once it holds the archive.
  const char* readerpauses[] = {"openstatus:a.bin", "create", "read:data.par"};
  for (std::size_t r = 0; r < std::size(readers); ++r) {
    for (const bool readerfirst : {true, false}) {
      SCOPED_TRACE(readers[r][0] + (readerfirst ? " first" : " second"));
      editedarchive t(3000, 2);
      const auto tree = snapshot(t.unpacked);
      const bytes old = readfile(t.archive);
      std::vector<std::string> reader = {VELKOR_FAULTABLE};
      for (const std::string& argument : readers[r]) {
        reader.push_back(argument == "ARCHIVE" ? t.archive.string()
                         : argument == "BASE"  ? t.unpacked.string()
                         : argument == "OUT"   ? (t.dir.root() / "out").string()
                                               : argument);
      }
      const std::vector<std::string> rebuild = {VELKOR_FAULTABLE, t.archive.string(),
                                                t.unpacked.string(), "del"};
      const fs::path marker = t.dir.root() / "pause";
      runningprogram first(readerfirst ? reader : rebuild,
                           {std::string("VELKOR_FAULT=pause:") +
                                (readerfirst ? readerpauses[r] : "write:data.par_temp"),
                            "VELKOR_PAUSE=" + marker.string()});
      ASSERT_TRUE(waitfor(marker.string() + ".paused"));

      const programresult second = runprogram(readerfirst ? rebuild : reader);
      writefile(marker.string() + ".go", std::string("go"));
      const programresult firstresult = first.wait();

      EXPECT_EQ(second.exitcode, 1);
      EXPECT_EQ(second.output, lines("Error in reading a file: " + t.archive.string() + " \n"));
      EXPECT_FALSE(fs::exists(t.archive.string() + "_temp"));
      if (readerfirst) {
        EXPECT_EQ(firstresult.exitcode, 0) << firstresult.output;
        EXPECT_EQ(readfile(t.archive), old);
        EXPECT_EQ(snapshot(t.unpacked), tree);
      } else {
        EXPECT_EQ(firstresult.exitcode, 0) << firstresult.output;
        EXPECT_EQ(firstresult.output, "");
        t.expectasonerunleavesit("del");
        EXPECT_FALSE(fs::exists(t.dir.root() / "out"));
      }
    }
  }
}

// Two unpacks of one archive into one folder at once, each writing small
// members on threads of its own while it writes large ones: they end as one
// run alone would have, nothing else left. Where files are made without a
// name, neither says a word; where they go under temporary names, a large
// member the other run is still writing may get "Error in writing a file",
// and the next run finishes it.
TEST(TwoRuns, TwoUnpacksIntoOneFolderEndAsOneRunAlone) {
  std::vector<folder> folders;
  for (std::size_t f = 0; f < 4; ++f) {
    folders.push_back({"f" + std::to_string(f), {}});
    for (std::size_t k = 0; k < 300; ++k) {
      const std::size_t size = k % 100 == 7 ? (300u << 10) : 1 + (k * 37) % 3000;
      folders.back().files.push_back(
          {std::to_string(k), std::string(size, static_cast<char>('a' + (7 * f + k) % 26))});
    }
  }
  std::vector<folder> inner = {{"deep", {}}};
  for (int k = 0; k < 100; ++k) inner[0].files.push_back({std::to_string(k), std::to_string(k)});
  folders[1].files.push_back({"inner.par", totext(fixtures::buildarchive(inner))});
  scratch dir;
  const fs::path archive = dir.root() / "data.par";
  writefile(archive, fixtures::buildarchive(folders));
  const fs::path alone = dir.root() / "alone";
  ASSERT_EQ(velkor({"--unpack", archive.string(), alone.string()}).exitcode, 0);
  const auto expected = snapshot(alone);

  // The only line a run may print: a large member the other one was writing.
  const auto allowed = [&](const fs::path& base) {
    std::set<std::string> lines;
    for (const folder& each : folders) {
      for (const auto& file : each.files) {
        if (file.content.size() <= unpack::readahead::smallread) continue;
        lines.insert("Error in writing a file: " + (base / each.name / file.name).string() + " ");
      }
    }
    return lines;
  };
  // Three rounds, side by side, each into a folder of its own: two runs
  // race in each, and a process start costs more than the runs themselves.
  struct round {
    fs::path base;
    std::unique_ptr<runningprogram> first;
    std::unique_ptr<runningprogram> second;
  };
  std::vector<round> rounds;
  for (int r = 0; r < 3; ++r) {
    const fs::path base = dir.root() / ("both" + std::to_string(r));
    const std::vector<std::string> unpacking = {VELKOR_BINARY, "--unpack", archive.string(),
                                                base.string()};
    rounds.push_back({base, std::make_unique<runningprogram>(unpacking),
                      std::make_unique<runningprogram>(unpacking)});
  }
  const bool unnamedfiles = platform::realfilesystem().volume(dir.root().string()).unnamedfiles;
  std::vector<std::unique_ptr<runningprogram>> again;
  for (std::size_t r = 0; r < rounds.size(); ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    const programresult results[] = {rounds[r].first->wait(), rounds[r].second->wait()};
    const std::set<std::string> mayprint = allowed(rounds[r].base);
    for (const programresult& result : results) {
      EXPECT_EQ(result.exitcode, result.output.empty() ? 0 : 1) << result.output;
      if (unnamedfiles) {
        EXPECT_EQ(result.output, "");
      }
      std::istringstream printed(result.output);
      for (std::string line; std::getline(printed, line);) {
        if (line.ends_with('\r')) line.pop_back();
        EXPECT_TRUE(mayprint.contains(line)) << line;
      }
    }
    again.push_back(std::make_unique<runningprogram>(std::vector<std::string>{
        VELKOR_BINARY, "--unpack", archive.string(), rounds[r].base.string()}));
  }
  for (std::size_t r = 0; r < rounds.size(); ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    const programresult finished = again[r]->wait();
    EXPECT_EQ(finished.exitcode, 0) << finished.output;
    EXPECT_EQ(finished.output, "");
    EXPECT_EQ(snapshot(rounds[r].base), expected);
  }
}

#ifndef _WIN32
// The finding as it was met: the real tool stopped by a signal in the middle
// of writing its temporary archive, a second run started on the same
// archive, then the first resumed.
TEST(TwoRuns, RunStoppedMidRebuildKeepsTheArchiveFromASecondRun) {
  const struct {
    const char* first;
    const char* second;
  } orders[] = {{"del", "nodel"}, {"nodel", "del"}};
  for (const auto& order : orders) {
    SCOPED_TRACE(std::string(order.first) + " then " + order.second);
    bool caught = false;
    // A machine may be quick enough to finish before it is seen at work:
    // then again, with larger members.
    for (std::size_t size = 4 << 20; !caught && size <= (32u << 20); size *= 2) {
      editedarchive t(size, 8);
      const fs::path temp = t.archive.string() + "_temp";
      runningprogram first({VELKOR_BINARY, t.archive.string(), t.unpacked.string(), order.first});
      for (int polls = 0; polls < 200000; ++polls) {
        std::error_code missing;
        if (fs::file_size(temp, missing) >= size && !missing) {
          first.stop();
          break;
        }
        if (fs::file_size(t.archive) != t.oldsize) break;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      // Caught only while its temporary archive stands and the old archive too.
      caught = fs::exists(temp) && fs::file_size(t.archive) == t.oldsize;
      if (!caught) {
        first.resume();
        first.wait();
        continue;
      }

      const auto second = velkor({t.archive.string(), t.unpacked.string(), order.second});
      first.resume();
      const auto firstresult = first.wait();

      EXPECT_EQ(second.exitcode, 1);
      EXPECT_EQ(second.output, "Error in reading a file: " + t.archive.string() + " \n");
      EXPECT_EQ(firstresult.exitcode, 0) << firstresult.output;
      EXPECT_EQ(firstresult.output, "");
      t.expectasonerunleavesit(order.first);
    }
    EXPECT_TRUE(caught) << "the first run was never seen at work";
  }
}
#endif

}  // namespace
}  // namespace velkor::testing
