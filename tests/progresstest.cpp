// The progress line: when it is drawn, how often, what it says, and that it
// leaves nothing on the terminal. First on a fake clock and a fake terminal,
// then through whole runs in-process, then the built tool with its standard
// error in a file, which is no terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <sstream>

#include "cli.h"
#include "cli/run.h"
#include "report/progress.h"
#include "scratch.h"

namespace velkor::testing {
namespace {

// A terminal's rows as a VT100 shows them, fed a byte at a time: "\r" goes
// to the start of the row, "\n" to a new row, ESC [ K erases from the
// cursor to the end of the row, and a character written past the last
// column goes on at the start of the next row. Rows already written stay as
// they are when the width changes.
class screenmodel {
 public:
  void put(char c, std::size_t width) {
    if (!escape_.empty() || c == '\x1b') {
      escape_ += c;
      if (escape_.size() > 2 && std::isalpha(static_cast<unsigned char>(c))) {
        std::string& row = rows_.back();
        if (escape_ == "\x1b[K" && row.size() > column_) row.resize(column_);
        escape_.clear();
      }
      return;
    }
    if (c == '\r' || c == '\n') {
      if (c == '\n') rows_.emplace_back();
      column_ = 0;
      return;
    }
    if (column_ >= width) {
      rows_.emplace_back();
      column_ = 0;
    }
    std::string& row = rows_.back();
    if (row.size() <= column_) row.resize(column_ + 1, ' ');
    row[column_++] = c;
  }

  // Each row without the blanks that end it; the last is the cursor's.
  std::vector<std::string> rows() const {
    std::vector<std::string> shown = rows_;
    for (std::string& row : shown) row.erase(row.find_last_not_of(' ') + 1);
    return shown;
  }

 private:
  std::vector<std::string> rows_{1};
  std::size_t column_ = 0;
  std::string escape_{};
};

class faketerminal final : public progressterminal {
 public:
  std::uint64_t now = 5000;
  std::uint64_t step = 0;  // how far the clock moves at each look
  std::size_t width = 80;
  std::ostringstream text;  // everything that reached the terminal

  std::uint64_t milliseconds() override {
    const std::uint64_t seen = now;
    now += step;
    return seen;
  }
  std::size_t columns() override { return width; }
  std::ostream& stream() override { return out_; }
  void erasetoend() override {
    out_ << "\x1b[K";
    out_.flush();
  }
  // What the screen shows, each byte put at the width the terminal had then.
  std::vector<std::string> shown() const { return screen_.rows(); }

 private:
  class recorder final : public std::streambuf {
   public:
    explicit recorder(faketerminal& terminal) : terminal_(terminal) {}

   protected:
    int_type overflow(int_type c) override {
      if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
      terminal_.text.put(traits_type::to_char_type(c));
      terminal_.screen_.put(traits_type::to_char_type(c),
                            terminal_.width == 0 ? 80 : terminal_.width);
      return c;
    }

   private:
    faketerminal& terminal_;
  };

  screenmodel screen_{};
  recorder recorder_{*this};
  std::ostream out_{&recorder_};
};

// Each line drawn, in order: what lies between carriage returns and line
// ends, but blanks.
std::vector<std::string> draws(std::string text) {
  for (std::size_t at; (at = text.find("\x1b[K")) != std::string::npos;) text.erase(at, 3);
  std::replace(text.begin(), text.end(), '\n', '\r');
  std::vector<std::string> drawn;
  std::istringstream pieces(text);
  for (std::string piece; std::getline(pieces, piece, '\r');) {
    piece.erase(piece.find_last_not_of(' ') + 1);
    if (!piece.empty()) drawn.push_back(piece);
  }
  return drawn;
}

using rows = std::vector<std::string>;

TEST(ProgressLine, DrawnOnlyOnceTheRunHasGoneOnForTwoSeconds) {
  faketerminal terminal;
  {
    progressline line(terminal);
    line.enterarchive("data.par", 3 * 1024, 3);
    terminal.now += progressline::showafter - 1;
    line.memberdone(1024);
    EXPECT_EQ(terminal.text.str(), "");
    terminal.now += 1;
    line.memberdone(1024);
    EXPECT_EQ(draws(terminal.text.str()),
              rows{"data.par: 66%, 2.0 of 3.0 KiB, 2 of 3 members, 1 s left"});
  }
  EXPECT_EQ(terminal.shown(), rows{""});

  // A run done sooner never shows it, and prints nothing at its end.
  faketerminal quick;
  {
    progressline line(quick);
    line.enterarchive("data.par", 1, 1);
    quick.now += progressline::showafter - 1;
    line.memberdone(1);
  }
  EXPECT_EQ(quick.text.str(), "");
}

TEST(ProgressLine, DrawnAgainAtMostFourTimesASecond) {
  faketerminal terminal;
  progressline line(terminal);
  line.enterarchive("data.par", 1000, 1000);
  terminal.now += progressline::showafter;
  // A member every 10 ms for two seconds: drawn at 0, 250, ... 2000.
  for (int member = 0; member <= 200; ++member) {
    line.memberdone(1);
    terminal.now += 10;
  }
  const rows drawn = draws(terminal.text.str());
  ASSERT_EQ(drawn.size(), 9u);
  // Too little is done at first to tell the time left.
  EXPECT_EQ(drawn.front(), "data.par: 0%, 1 of 1000 bytes, 1 of 1000 members");
  EXPECT_EQ(drawn.back(), "data.par: 20%, 201 of 1000 bytes, 201 of 1000 members, 16 s left");
}

TEST(ProgressLine, ErasedBeforeAPrintedLineAndDrawnAgainAfterIt) {
  faketerminal terminal;
  std::ostringstream screenonly;
  {
    progressline line(terminal);
    // Standard output and standard error reach the one terminal.
    besideprogress beside(terminal.stream(), line);
    std::ostream out(&beside);
    line.enterarchive("data.par", 4, 4);
    terminal.now += progressline::showafter;
    line.memberdone(1);
    out << "Problem! File not exists: data/f/a"
        << " \n";
    out.flush();
    EXPECT_EQ(terminal.shown(), (rows{"Problem! File not exists: data/f/a", ""}));

    terminal.now += progressline::drawevery - 1;
    line.memberdone(1);
    EXPECT_EQ(terminal.shown(), (rows{"Problem! File not exists: data/f/a", ""}));
    terminal.now += 1;
    line.memberdone(1);
    EXPECT_EQ(terminal.shown(), (rows{"Problem! File not exists: data/f/a",
                                      "data.par: 75%, 3 of 4 bytes, 3 of 4 members, 1 s left"}));
  }
  EXPECT_EQ(terminal.shown(), (rows{"Problem! File not exists: data/f/a", ""}));
}

TEST(ProgressLine, ShowsTheNestedArchiveThenTheEnclosingOneAndLeavesNoTrace) {
  faketerminal terminal;
  const std::string outer = "game/data/with/a/long/way/to/data.par";
  terminal.width = 100;
  {
    progressline line(terminal);
    line.enterarchive(outer, 3 << 20, 3);
    terminal.now += progressline::showafter;
    line.memberdone(1 << 20);
    EXPECT_EQ(terminal.shown(), rows{outer + ": 33%, 1.0 of 3.0 MiB, 1 of 3 members, 4 s left"});

    // The shorter line covers all of the longer one.
    line.enterarchive("game/data/x.par", 2048, 2);
    terminal.now += progressline::drawevery;
    line.memberdone(1024);
    // Its own pace is not known yet.
    EXPECT_EQ(terminal.shown(), rows{"game/data/x.par: 50%, 1.0 of 2.0 KiB, 1 of 2 members"});
    line.memberdone(1024);
    line.leavearchive();

    terminal.now += progressline::drawevery;
    line.memberdone(1 << 20);
    EXPECT_EQ(terminal.shown(), rows{outer + ": 66%, 2.0 of 3.0 MiB, 2 of 3 members, 2 s left"});
  }
  EXPECT_EQ(terminal.shown(), rows{""});
}

TEST(ProgressLine, TellsTheTimeLeftOnceThePaceIsKnown) {
  const struct {
    std::uint64_t elapsed;  // since the archive was reached
    std::uint64_t done;     // of 1000 bytes
    std::string ending;
  } cases[] = {
      {progressline::estimateafter - 1, 500, "50%, 500 of 1000 bytes, 1 of 2 members"},
      {progressline::estimateafter, 9, "0%, 9 of 1000 bytes, 1 of 2 members"},
      {progressline::estimateafter, 10, "1%, 10 of 1000 bytes, 1 of 2 members, 3 min left"},
      {progressline::estimateafter, 500, "50%, 500 of 1000 bytes, 1 of 2 members, 2 s left"},
      {40 * 1000, 500, "50%, 500 of 1000 bytes, 1 of 2 members, 40 s left"},
      {90 * 1000, 500, "50%, 500 of 1000 bytes, 1 of 2 members, 2 min left"},
      {10 * 60 * 1000, 100, "10%, 100 of 1000 bytes, 1 of 2 members, 1 h 30 min left"},
      {progressline::estimateafter, 1000, "100%, 1000 of 1000 bytes, 1 of 2 members"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending);
    faketerminal terminal;
    terminal.width = 200;
    progressline line(terminal);
    // Reached once the line is shown, so that its own time is told apart.
    terminal.now += progressline::showafter;
    line.enterarchive("data.par", 1000, 2);
    terminal.now += c.elapsed;
    line.memberdone(c.done);
    EXPECT_EQ(draws(terminal.text.str()), rows{"data.par: " + c.ending});
  }
}

// The window made narrower and wider while the line is up: each draw fits
// the width of that moment, and the line and its erasing write nothing past
// what they show, so that no row of it wraps and stays behind.
TEST(ProgressLine, AResizeLeavesNothingBehind) {
  faketerminal terminal;
  terminal.width = 120;
  {
    progressline line(terminal);
    besideprogress beside(terminal.stream(), line);
    std::ostream out(&beside);
    line.enterarchive("game/data/with/a/long/way/to/data.par", 4 << 20, 4);
    terminal.now += progressline::showafter;
    line.memberdone(1 << 20);
    ASSERT_EQ(terminal.shown(),
              rows{"game/data/with/a/long/way/to/data.par: 25%, 1.0 of 4.0 MiB, 1 of 4 members, "
                   "6 s left"});
    for (const std::size_t width : {40u, 30u, 100u, 20u}) {
      SCOPED_TRACE(width);
      terminal.width = width;
      out << "missing data/f/a\n";
      out.flush();
      terminal.now += progressline::drawevery;
      line.memberdone(1);
      const rows shown = terminal.shown();
      ASSERT_GE(shown.size(), 2u);
      EXPECT_EQ(shown[shown.size() - 2], "missing data/f/a");
      EXPECT_LE(shown.back().size(), width - 1 - std::min<std::size_t>(width / 10, 8));
      EXPECT_NE(shown.back(), "");
    }
  }
  EXPECT_EQ(terminal.shown(), (rows{"missing data/f/a", "missing data/f/a", "missing data/f/a",
                                    "missing data/f/a", ""}));
}

// `count` characters of two bytes each in UTF-8.
std::string twobytes(int count) {
  std::string text;
  for (int character = 0; character < count; ++character) text += "\xd0\xb4";
  return text;
}

TEST(ProgressLine, FitsTheTerminalKeepingTheEndOfThePath) {
  std::string deep = "game";
  for (int level = 0; level < 20; ++level) deep += "/folder";
  deep += "/data.par";
  const std::string counts = ": 50%, 1.0 of 2.0 KiB, 1 of 2 members, 2 s left";
  // A line of 80 columns keeps a margin of 9, the last column among them:
  // what is left of 71 for the path is "..." and its end.
  const std::size_t pathroom = 71 - counts.size() - 3;
  const struct {
    std::size_t width;
    std::string path;
    std::string drawn;
  } cases[] = {
      {80, "game/data.par", "game/data.par" + counts},
      // A width the terminal cannot tell is taken as 80.
      {80, deep, "..." + deep.substr(deep.size() - pathroom) + counts},
      {0, deep, "..." + deep.substr(deep.size() - pathroom) + counts},
      // A name's bytes that a terminal would act on are shown as text.
      {80, "game/da\x1b[2Jta.par", "game/da\\x1B[2Jta.par" + counts},
      // A character is never cut in two: the path's room would cut one.
      {80, "game/" + twobytes(30) + "/x.par", "..." + twobytes(7) + "/x.par" + counts},
      // Short of room, the folders go first, then whole fields: the member
      // count, the bytes, the time left, the path, in that order; a number
      // is never cut.
      {70, "game/data.par", "game/data.par" + counts},
      {66, "game/data.par", ".../data.par" + counts},
      {50, "game/data.par", "game/data.par: 50%, 1.0 of 2.0 KiB, 2 s left"},
      {40, deep, "..." + deep.substr(deep.size() - 17) + ": 50%, 2 s left"},
      {36, "game/data.par", "game/data.par: 50%, 2 s left"},
      {20, "game/data.par", ".../data.par: 50%"},
      {12, "game/data.par", "50%"},
      {1, "game/data.par", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " in " + std::to_string(c.width));
    faketerminal terminal;
    terminal.width = c.width;
    progressline line(terminal);
    line.enterarchive(c.path, 2048, 2);
    terminal.now += progressline::showafter;
    line.memberdone(1024);
    EXPECT_EQ(draws(terminal.text.str()), c.drawn.empty() ? rows{} : rows{c.drawn});
    for (const std::string& drawn : draws(terminal.text.str())) {
      EXPECT_LE(drawn.size(),
                c.width == 0 ? 71 : c.width - 1 - std::min<std::size_t>(c.width / 10, 8));
    }
  }
}

// A whole run as the tool makes it, on a clock that moves a second at each
// look: every member is counted, a nested archive's in its own line, and the
// terminal ends holding exactly the run's own lines.
TEST(ProgressLine, RebuildUnpackAndStatusCountEveryMember) {
  scratch dir;
  const fs::path archive = dir.root() / "data.par";
  const fs::path base = dir.root() / "data";
  const auto inner = fixtures::buildarchive({{"in", {{"x", "inner x"}, {"y", "inner y"}}}});
  const std::string nestedbytes(inner.begin(), inner.end());
  fixtures::writefile(archive, fixtures::buildarchive(
                                   {{"f", {{"a", "aaaa"}, {"b", "bb"}, {"inner.par", nestedbytes}}},
                                    {"g", {{"c", "c"}}}}));
  {
    std::ostringstream out;
    ASSERT_EQ(cli::run({"velkor", "--unpack", archive.string(), base.string()},
                       platform::realfilesystem(), out),
              cli::exitdone)
        << out.str();
  }
  fs::remove(base / "g" / "c");
  const std::string missing = (base / "g" / "c").string();
  const std::string nested = (base / "f" / "inner.par").string();

  const struct {
    std::vector<std::string> args;
    std::string finalline;  // how the last line drawn ends
    rows printed;
  } runs[] = {
      {{"velkor", "--status", archive.string(), base.string()},
       ", 4 of 4 members",
       {"missing " + missing, "0 changed, 1 missing, 0 not packed, 5 unchanged"}},
      {{"velkor", archive.string(), base.string(), "nodel"},
       ", 4 of 4 members",
       {"Problem! File not exists: " + missing}},
      // An unpack writes the nested archive and its members alike: six files.
      {{"velkor", "--unpack", archive.string(), (dir.root() / "again").string()},
       ", 6 of 6 members",
       {}},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.args[1]);
    faketerminal terminal;
    terminal.step = 1000;
    terminal.width = 400;  // room for the whole path of the scratch folder
    {
      progressline line(terminal);
      besideprogress beside(terminal.stream(), line);
      std::ostream out(&beside);
      cli::run(run.args, platform::realfilesystem(), out, line);
      out.flush();
    }
    // The progress lines among the run's own.
    rows drawn = draws(terminal.text.str());
    std::erase_if(drawn, [](const std::string& line) { return !line.ends_with(" members"); });
    ASSERT_FALSE(drawn.empty());
    const std::string& last = drawn.back();
    EXPECT_TRUE(last.starts_with(archive.string() + ": 100%, ")) << last;
    EXPECT_TRUE(last.ends_with(run.finalline)) << last;
    // All the bytes are done: "N of N UNIT".
    const std::string amount = last.substr(archive.string().size() + 8);
    const std::string done = amount.substr(0, amount.find(" of "));
    EXPECT_TRUE(amount.starts_with(done + " of " + done + " ")) << last;
    // --status looks through the tree last, for files no record names.
    if (run.args[1] == "--status") {
      const rows all = draws(terminal.text.str());
      EXPECT_NE(std::find_if(all.begin(), all.end(),
                             [&](const std::string& line) {
                               return line.starts_with(base.string() +
                                                       ": looking for files not packed, ") &&
                                      line.ends_with(" entries looked at");
                             }),
                all.end())
          << terminal.text.str();
    }
    if (run.args[1] != "--unpack") {
      EXPECT_NE(
          std::find(drawn.begin(), drawn.end(), nested + ": 100%, 14 of 14 bytes, 2 of 2 members"),
          drawn.end());
    }
    rows expected = run.printed;
    expected.push_back("");
    EXPECT_EQ(terminal.shown(), expected);
  }
}

// For the faultable tool: each time it is held, its progress line's clock
// moves on past the moment the line is shown, as if it had been held that
// long.
std::string heldpastshowing() {
  return "VELKOR_PAUSEDFOR=" + std::to_string(progressline::showafter + 500);
}

// One run of the faultable tool held at a call, its standard error in a file.
struct heldrun {
  explicit heldrun(const std::vector<fixtures::folder>& folders) : c(folders) {
    fs::remove(missing());
  }
  std::string missing() const { return c.member("g", "c"); }
  std::string marker() const { return (c.dir.root() / "pause").string(); }
  std::string errors() const { return (c.dir.root() / "errors").string(); }

  packcase c;
  std::unique_ptr<runningprogram> tool{};
};

// Standard error that is no terminal gets nothing, however long the run: the
// tool held for longer than the line waits prints what it prints without it,
// and nothing else.
TEST(ProgressLine, NothingShownWhereStandardErrorIsNoTerminal) {
  const std::vector<fixtures::folder> folders = {{"f", {{"a", "aaaa"}, {"b", "bb"}}},
                                                 {"g", {{"c", "c"}}}};
  heldrun status(folders);
  heldrun rebuild(folders);
  heldrun unpack(folders);
  const struct {
    heldrun& run;
    std::vector<std::string> args;
    const char* pauseat;
    std::string printed;
    int exitcode;
  } runs[] = {
      {status,
       {"--status", status.c.archive.string(), status.c.unpacked.string()},
       "openstatus:b",
       "missing " + status.missing() + "\n0 changed, 1 missing, 0 not packed, 2 unchanged\n",
       cli::exitdone},
      {rebuild,
       {rebuild.c.archive.string(), rebuild.c.unpacked.string(), "nodel"},
       "openstatus:b",
       "Problem! File not exists: " + rebuild.missing() + " \n",
       cli::exitproblem},
      {unpack,
       {"--unpack", unpack.c.archive.string(), (unpack.c.dir.root() / "again").string()},
       "create:b_unpacking",
       "",
       cli::exitdone},
  };
  for (const auto& run : runs) {
    std::vector<std::string> command = run.args;
    command.insert(command.begin(), VELKOR_FAULTABLE);
    run.run.tool = std::make_unique<runningprogram>(
        command,
        std::vector<std::string>{std::string("VELKOR_FAULT=pause:") + run.pauseat,
                                 "VELKOR_PAUSE=" + run.run.marker(), heldpastshowing()},
        run.run.errors());
  }
  // All held past the moment a terminal would be shown the line.
  for (const auto& run : runs) ASSERT_TRUE(waitfor(run.run.marker() + ".paused"));
  for (const auto& run : runs) fixtures::writefile(run.run.marker() + ".go", std::string("go"));
  for (const auto& run : runs) {
    SCOPED_TRACE(run.args[0]);
    const programresult result = run.run.tool->wait();
    EXPECT_EQ(result.exitcode, run.exitcode);
    EXPECT_EQ(result.output, lines(run.printed));
    EXPECT_EQ(fixtures::readfile(run.run.errors()), std::vector<std::uint8_t>{});
  }
}

#ifndef _WIN32
// The rows a terminal of any width shows once it has been given `text`.
std::vector<std::string> screen(const std::string& text) {
  screenmodel model;
  for (const char c : text) model.put(c, std::string::npos);
  return model.rows();
}

// On a terminal, the tool held past two seconds shows the line as it goes
// on, takes it away before its problem line is printed, and leaves the
// terminal as it found it; standard output is as it is without a terminal.
TEST(ProgressLine, ShownOnATerminalAndGoneWhenTheRunEnds) {
  heldrun rebuild({{"f", {{"a", "aaaa"}, {"b", "bb"}}}, {"g", {{"c", "c"}}}});
  programonterminal tool(
      {VELKOR_FAULTABLE, rebuild.c.archive.string(), rebuild.c.unpacked.string(), "nodel"},
      {"VELKOR_FAULT=pause:openstatus:b", "VELKOR_PAUSE=" + rebuild.marker(), heldpastshowing()},
      400);
  ASSERT_TRUE(waitfor(rebuild.marker() + ".paused"));
  fixtures::writefile(rebuild.marker() + ".go", std::string("go"));
  const programonterminal::ended ended = tool.wait();

  EXPECT_EQ(ended.result.exitcode, cli::exitproblem);
  EXPECT_EQ(ended.result.output, "Problem! File not exists: " + rebuild.missing() + " \n");
  const rows drawn = draws(ended.terminal);
  ASSERT_FALSE(drawn.empty()) << ended.terminal;
  // The time left after it, if any, is the real clock's.
  EXPECT_TRUE(
      drawn.front().starts_with(rebuild.c.archive.string() + ": 85%, 6 of 7 bytes, 2 of 3 members"))
      << drawn.front();
  EXPECT_EQ(screen(ended.terminal), rows{""});
  // Erased to the end of the row, never with blanks that a narrower window
  // would wrap into rows of their own.
  EXPECT_NE(ended.terminal.find("\x1b[K"), std::string::npos);
  EXPECT_EQ(ended.terminal.find("  "), std::string::npos);
}

// Stopped by Ctrl-C while the line is shown, the tool takes it away before
// it ends: the terminal is left as it found it, with nothing printed.
TEST(ProgressLine, GoneWhenTheRunIsStopped) {
  heldrun rebuild({{"f", {{"a", "aaaa"}, {"b", "bb"}}}, {"g", {{"c", "c"}}}});
  programonterminal tool(
      {VELKOR_FAULTABLE, rebuild.c.archive.string(), rebuild.c.unpacked.string(), "nodel"},
      {"VELKOR_FAULT=pause:openstatus:b", "VELKOR_THENPAUSE=openstatus:c",
       "VELKOR_PAUSE=" + rebuild.marker(), heldpastshowing()},
      400);
  ASSERT_TRUE(waitfor(rebuild.marker() + ".paused"));
  fixtures::writefile(rebuild.marker() + ".go", std::string("go"));
  ASSERT_TRUE(waitfor(rebuild.marker() + ".paused2"));
  tool.stopasuser(userstop::interrupt);
  const programonterminal::ended ended = tool.wait();

  EXPECT_EQ(ended.result.exitcode, stoppedexitcode(userstop::interrupt));
  EXPECT_EQ(ended.result.output, "");
  EXPECT_FALSE(draws(ended.terminal).empty()) << ended.terminal;
  EXPECT_EQ(screen(ended.terminal), rows{""});
  // Erased as the run erases it, with no blanks a narrower window would wrap.
  EXPECT_EQ(ended.terminal.find("  "), std::string::npos);
}
#endif

}  // namespace
}  // namespace velkor::testing
