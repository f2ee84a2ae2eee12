// Standard output on Windows: a console is given the exact characters, as
// nothing else shows a path outside its code page; a file or a pipe gets the
// bytes, which are UTF-8, through the run-time's text stream.
#include <algorithm>
#include <climits>
#include <iostream>
#include <streambuf>
#include <string>

#include "platform/standardoutput.h"
#include "platform/win32.h"

namespace velkor::platform {

namespace {

// Gathers the text until a flush, so that no character is split between two
// writes, then hands it to the console as UTF-16.
class consolebuffer final : public std::streambuf {
 public:
  explicit consolebuffer(HANDLE console) : console_(console) {}
  consolebuffer(const consolebuffer&) = delete;
  consolebuffer& operator=(const consolebuffer&) = delete;
  ~consolebuffer() override { sync(); }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    pending_ += traits_type::to_char_type(c);
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    pending_.append(text, static_cast<std::size_t>(count));
    return count;
  }
  int sync() override {
    const bool written = write(pending_);
    pending_.clear();
    return written ? 0 : -1;
  }

 private:
  bool write(const std::string& text) {
    if (text.empty()) return true;
    if (text.size() > static_cast<std::size_t>(INT_MAX) / 2) return false;
    // Line ends as the run-time's text mode writes them everywhere else.
    std::string lines;
    for (const char c : text) {
      if (c == '\n') lines += '\r';
      lines += c;
    }
    const int bytes = static_cast<int>(lines.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, lines.data(), bytes, nullptr, 0);
    if (length <= 0) return false;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, lines.data(), bytes, wide.data(), length);
    std::size_t done = 0;
    while (done < wide.size()) {
      DWORD put = 0;
      std::size_t step = std::min<std::size_t>(wide.size() - done, 8192);
      // Both halves of a surrogate pair go in one call.
      if (step > 1 && IS_HIGH_SURROGATE(wide[done + step - 1])) --step;
      if (!::WriteConsoleW(console_, wide.data() + done, static_cast<DWORD>(step), &put, nullptr) ||
          put == 0) {
        return false;
      }
      done += put;
    }
    return true;
  }

  HANDLE console_;
  std::string pending_;
};

}  // namespace

std::ostream& standardoutput() {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // Only a console answers GetConsoleMode.
  if (out == nullptr || out == INVALID_HANDLE_VALUE || !::GetConsoleMode(out, &mode)) {
    return std::cout;
  }
  static consolebuffer buffer(out);
  static std::ostream console(&buffer);
  return console;
}

}  // namespace velkor::platform
