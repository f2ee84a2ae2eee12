#include "report/progress.h"

#include <algorithm>
#include <string_view>

#include "platform/printablepath.h"

namespace velkor {

namespace {

// What a terminal that cannot tell its width is taken to be.
constexpr std::size_t usualcolumns = 80;

// `value` in `unit`s, to a tenth, rounded down.
std::string tenths(std::uint64_t value, std::uint64_t unit) {
  return std::to_string(value / unit) + "." + std::to_string(value % unit * 10 / unit);
}

// "12.3 of 370.0 MiB": both in the unit the total reads best in.
std::string amount(std::uint64_t done, std::uint64_t total) {
  static constexpr struct {
    std::uint64_t size;
    const char* name;
  } units[] = {{std::uint64_t{1} << 30, " GiB"}, {1 << 20, " MiB"}, {1 << 10, " KiB"}};
  for (const auto& unit : units) {
    if (total >= unit.size)
      return tenths(done, unit.size) + " of " + tenths(total, unit.size) + unit.name;
  }
  return std::to_string(done) + " of " + std::to_string(total) + " bytes";
}

// The columns the line may take: never the last (a console moves to the
// next row once it is written), and a margin of up to 8 more, so that a
// window made a little narrower between two draws does not wrap it.
std::size_t room(std::size_t columns) {
  return columns - 1 - std::min<std::size_t>(columns / 10, 8);
}

bool continues(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// How far in, by bytes, or by members where the members hold none.
std::uint64_t percent(std::uint64_t done, std::uint64_t total) {
  return total == 0 ? 100 : done * 100 / total;
}

// "40 s left", "12 min left", "1 h 5 min left".
std::string timeleft(std::uint64_t milliseconds) {
  const std::uint64_t seconds = (milliseconds + 999) / 1000;
  if (seconds < 60) return std::to_string(seconds) + " s left";
  const std::uint64_t minutes = (seconds + 30) / 60;
  if (minutes < 60) return std::to_string(minutes) + " min left";
  return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min left";
}

// The fields after the path, in the order they are shown; the one with the
// highest rank gives way first when the room is short.
struct field {
  std::string text;
  int rank;
};

// What the line may show of an archive worked on for `elapsed` milliseconds.
std::vector<field> fields(std::uint64_t bytes, std::uint64_t bytesdone, std::uint64_t members,
                          std::uint64_t membersdone, std::uint64_t elapsed) {
  const bool bybytes = bytes != 0;
  const std::uint64_t done = bybytes ? bytesdone : membersdone;
  const std::uint64_t total = bybytes ? bytes : members;
  std::vector<field> shown = {
      {std::to_string(percent(done, total)) + "%", 1},
      {amount(bytesdone, bytes), 3},
      {std::to_string(membersdone) + " of " + std::to_string(members) + " members", 4},
  };
  // The pace so far tells the time left once the archive has gone on a
  // while and a hundredth of it is done.
  if (elapsed >= progressline::estimateafter && done * 100 >= total && done > 0 && done < total) {
    const double left = static_cast<double>(elapsed) * static_cast<double>(total - done) /
                        static_cast<double>(done);
    shown.push_back({timeleft(static_cast<std::uint64_t>(left)), 2});
  }
  return shown;
}

std::string joined(const std::vector<field>& fields, int upto) {
  std::string line;
  for (const field& f : fields) {
    if (f.rank > upto) continue;
    if (!line.empty()) line += ", ";
    line += f.text;
  }
  return line;
}

// `path` cut at its start to fit `room` bytes with "..." before it, never
// in a character and never in the archive's own name; empty when it cannot.
std::string cutpath(const std::string& path, std::size_t room) {
  constexpr std::string_view cut = "...";
  if (path.size() <= room) return path;
  const std::size_t name = path.size() - (path.find_last_of("/\\") + 1);
  if (room < cut.size() + name) return {};
  std::size_t from = path.size() - (room - cut.size());
  while (from < path.size() && continues(path[from])) ++from;
  return std::string(cut) + path.substr(from);
}

}  // namespace

progressline::progressline(progressterminal& terminal)
    : terminal_(&terminal), started_(terminal.milliseconds()) {}

void progressline::enterarchive(const std::string& path, std::uint64_t bytes,
                                std::uint64_t members) {
  if (terminal_ == nullptr) return;
  archives_.push_back({.path = path,
                       .bytes = bytes,
                       .members = members,
                       .bytesdone = 0,
                       .membersdone = 0,
                       .entered = terminal_->milliseconds(),
                       .lookingthrough = {},
                       .looked = 0});
}

void progressline::leavearchive() {
  if (!archives_.empty()) archives_.pop_back();
}

void progressline::erase() {
  if (drawn_ == 0) return;
  terminal_->stream() << '\r';
  terminal_->erasetoend();
  drawn_ = 0;
}

void progressline::update() {
  const std::uint64_t now = terminal_->milliseconds();
  if (now - started_ < showafter) return;
  if (everdrawn_ && now - drawnat_ < drawevery) return;
  drawnat_ = now;
  everdrawn_ = true;
  // The width is read before each draw: the window may have changed since.
  const std::size_t columns = terminal_->columns();
  const std::string line = text(room(columns == 0 ? usualcolumns : columns), now);
  if (line.empty()) return erase();
  // Erased behind the text, never padded with blanks: a row of a narrower
  // window would take those and leave them behind.
  terminal_->stream() << '\r' << line;
  terminal_->erasetoend();
  drawn_ = line.size();
}

// A byte takes at most one column: a character of several bytes takes fewer
// columns than it has bytes, so a text of `room` bytes always fits. Fields
// give way whole, the least telling first: the path first loses its start,
// the end naming the archive.
std::string progressline::text(std::size_t room, std::uint64_t now) const {
  const archive& current = archives_.back();
  const bool looking = !current.lookingthrough.empty();
  const std::vector<field> all =
      looking ? std::vector<field>{{"looking for files not packed", 1},
                                   {std::to_string(current.looked) + " entries looked at", 2}}
              : fields(current.bytes, current.bytesdone, current.members, current.membersdone,
                       now - current.entered);
  // Printed as every path is: a name from an archive cannot act on the terminal.
  const std::string path = platform::printablepath(looking ? current.lookingthrough : current.path);
  constexpr std::string_view between = ": ";
  for (int upto = 4; upto >= 1; --upto) {
    const std::string counts = joined(all, upto);
    if (counts.size() + between.size() >= room) continue;
    const std::string shownpath = cutpath(path, room - counts.size() - between.size());
    if (!shownpath.empty()) return shownpath + std::string(between) + counts;
  }
  for (int upto = 4; upto >= 1; --upto) {
    const std::string counts = joined(all, upto);
    if (counts.size() <= room) return counts;
  }
  return {};
}

auto besideprogress::overflow(int_type c) -> int_type {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  line_.erase();
  return out_.sputc(traits_type::to_char_type(c));
}

std::streamsize besideprogress::xsputn(const char* text, std::streamsize count) {
  line_.erase();
  return out_.sputn(text, count);
}

}  // namespace velkor
