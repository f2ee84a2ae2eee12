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

bool continues(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

progressline::progressline(progressterminal& terminal)
    : terminal_(&terminal), started_(terminal.milliseconds()) {}

void progressline::enterarchive(const std::string& path, std::uint64_t bytes,
                                std::uint64_t members) {
  if (terminal_ == nullptr) return;
  archives_.push_back({.path = path, .bytes = bytes, .members = members});
}

void progressline::leavearchive() {
  if (!archives_.empty()) archives_.pop_back();
}

void progressline::erase() {
  if (drawn_ == 0) return;
  std::ostream& out = terminal_->stream();
  out << '\r' << std::string(drawn_, ' ') << '\r';
  out.flush();
  drawn_ = 0;
}

void progressline::update() {
  const std::uint64_t now = terminal_->milliseconds();
  if (now - started_ < showafter) return;
  if (everdrawn_ && now - drawnat_ < drawevery) return;
  drawnat_ = now;
  everdrawn_ = true;
  const std::size_t columns = terminal_->columns();
  // Never the last column: a console moves to the next row once it is written.
  const std::size_t room = (columns == 0 ? usualcolumns : columns) - 1;
  const std::string line = text(room);
  if (line.empty()) return erase();
  std::string drawn = "\r" + line;
  // What is left of a longer line before it goes too.
  if (line.size() < drawn_) drawn.append(std::min(drawn_, room) - line.size(), ' ');
  std::ostream& out = terminal_->stream();
  out << drawn;
  out.flush();
  drawn_ = line.size();
}

// A byte takes at most one column: a character of several bytes takes fewer
// columns than it has bytes, so a text of `room` bytes always fits.
std::string progressline::text(std::size_t room) const {
  const archive& current = archives_.back();
  const std::string counts = ": " + amount(current.bytesdone, current.bytes) + ", " +
                             std::to_string(current.membersdone) + " of " +
                             std::to_string(current.members) + " members";
  // Printed as every path is: a name from an archive cannot act on the terminal.
  const std::string path = platform::printablepath(current.path);
  if (path.size() + counts.size() <= room) return path + counts;
  // The end of the path names the archive: its start gives way.
  constexpr std::string_view cut = "...";
  if (room > counts.size() + cut.size()) {
    std::size_t from = path.size() - (room - counts.size() - cut.size());
    while (from < path.size() && continues(path[from])) ++from;
    return std::string(cut) + path.substr(from) + counts;
  }
  return counts.substr(2, room);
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
