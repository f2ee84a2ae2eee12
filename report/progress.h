// The progress line: what a long rebuild, unpack or --status shows on
// standard error while it runs, when that is a terminal. One line, drawn once
// the run has gone on for about two seconds and then rewritten in place at
// most a few times a second, erased before any other line is printed and
// when the run ends: a terminal shows what it would show without it, and a
// run whose standard error is not a terminal shows nothing at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace velkor {

// Standard error as a terminal, and the clock that paces the line: the
// platform's in a run, fakes in the tests.
class progressterminal {
 public:
  virtual ~progressterminal() = default;
  // Milliseconds from any fixed moment, never going back.
  virtual std::uint64_t milliseconds() = 0;
  // The terminal's width now, in columns; 0 when it cannot tell.
  virtual std::size_t columns() = 0;
  // Where the line is drawn; its text reaches the terminal at each flush.
  virtual std::ostream& stream() = 0;
  // Erases from the cursor to the end of its row, once what `stream` was
  // given has reached the terminal, writing nothing that could wrap.
  virtual void erasetoend() = 0;
};

class progressline {
 public:
  // How long a run goes on before the line is shown, and how often at most
  // it is drawn again.
  static constexpr std::uint64_t showafter = 2000;
  static constexpr std::uint64_t drawevery = 250;
  // How long an archive is worked on before its pace tells the time left.
  static constexpr std::uint64_t estimateafter = 2000;

  // A line that is never shown: standard error is no terminal.
  progressline() = default;
  // A line on `terminal`, whose run begins now.
  explicit progressline(progressterminal& terminal);
  progressline(const progressline&) = delete;
  progressline& operator=(const progressline&) = delete;
  // Nothing of it stays once the run is over.
  ~progressline() { erase(); }

  // Whether it may ever be drawn: totals are worth counting only then.
  bool shown() const { return terminal_ != nullptr; }

  // The run works on the archive at `path` until leavearchive(): its
  // members hold `bytes` in all, and there are `members` of them. An archive
  // entered while another is worked on is nested in it: the line shows the
  // inner one, then the outer one again where it was.
  void enterarchive(const std::string& path, std::uint64_t bytes, std::uint64_t members);
  void leavearchive();

  // One member of `bytes` of the archive worked on now is done. Called per
  // member of every run, it costs one test while the line is not shown.
  void memberdone(std::uint64_t bytes) {
    if (terminal_ == nullptr || archives_.empty()) return;
    archives_.back().bytesdone += bytes;
    ++archives_.back().membersdone;
    update();
  }

  // After its members, the run looks through `folder` for files that no
  // record of the archive worked on now names: until leavearchive(), the
  // line says so and counts each entry looked at.
  void lookingthrough(const std::string& folder) {
    if (terminal_ == nullptr || archives_.empty()) return;
    archives_.back().lookingthrough = folder;
  }
  void entrylooked() {
    if (terminal_ == nullptr || archives_.empty()) return;
    ++archives_.back().looked;
    update();
  }

  // Takes the line off the terminal, before any other line is printed; the
  // next update may draw it again.
  void erase();

 private:
  struct archive {
    std::string path;
    std::uint64_t bytes = 0;
    std::uint64_t members = 0;
    std::uint64_t bytesdone = 0;
    std::uint64_t membersdone = 0;
    std::uint64_t entered = 0;  // when the run reached it
    std::string lookingthrough{};
    std::uint64_t looked = 0;
  };

  void update();
  std::string text(std::size_t room, std::uint64_t now) const;

  progressterminal* terminal_ = nullptr;
  std::uint64_t started_ = 0;
  std::uint64_t drawnat_ = 0;
  bool everdrawn_ = false;
  // How many columns the line takes on the terminal now; 0 when it is not there.
  std::size_t drawn_ = 0;
  std::vector<archive> archives_{};
};

// Standard output beside a progress line: the line is erased before any
// text goes out, so that a printed line never shares a row with it. The
// text itself passes unchanged, and a failed write fails this stream as it
// fails the one underneath.
class besideprogress final : public std::streambuf {
 public:
  besideprogress(std::ostream& out, progressline& line) : out_(*out.rdbuf()), line_(line) {}

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override { return out_.pubsync(); }

 private:
  std::streambuf& out_;
  progressline& line_;
};

}  // namespace velkor
