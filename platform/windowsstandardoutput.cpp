// Standard output on Windows: a console is given the exact characters, as
// nothing else shows a path outside its code page; a file or a pipe gets the
// bytes, which are UTF-8, with CRLF line ends.
#include <algorithm>
#include <climits>
#include <cwchar>
#include <ostream>
#include <string>

#include "platform/standarderror.h"
#include "platform/standardoutput.h"
#include "platform/standardoutputbuffer.h"
#include "platform/terminalline.h"
#include "platform/win32.h"
#include "platform/windowsfiles.h"

namespace velkor::platform {

namespace {

// Line ends as a text stream writes them on Windows.
std::string withcrlf(std::string_view text) {
  std::string lines;
  lines.reserve(text.size());
  for (const char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  return lines;
}

bool isconsole(HANDLE handle) {
  DWORD mode = 0;
  // Only a console answers GetConsoleMode.
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

// Writes the text to a console as UTF-16; true when all of it went.
bool writeconsole(HANDLE console, const std::string& text) {
  if (text.empty()) return true;
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return false;
  const int bytes = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, nullptr, 0);
  if (length <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, wide.data(), length);
  std::size_t done = 0;
  while (done < wide.size()) {
    DWORD put = 0;
    std::size_t step = std::min<std::size_t>(wide.size() - done, 8192);
    // Both halves of a surrogate pair go in one call.
    if (step > 1 && IS_HIGH_SURROGATE(wide[done + step - 1])) --step;
    if (!::WriteConsoleW(console, wide.data() + done, static_cast<DWORD>(step), &put, nullptr) ||
        put == 0) {
      return false;
    }
    done += put;
  }
  return true;
}

class consolebuffer final : public standardoutputbuffer {
 public:
  // `terminal`: standard error, whose line a stop erases.
  explicit consolebuffer(HANDLE console, bool terminal = false)
      : console_(console), terminal_(terminal) {}
  ~consolebuffer() override { sync(); }

 protected:
  bool put(std::string_view text) override {
    if (text.size() > static_cast<std::size_t>(INT_MAX) / 2) return false;
    if (terminal_) countonline(text);
    return writeconsole(console_, withcrlf(text));
  }

 private:
  HANDLE console_;
  bool terminal_;
};

// A file or a pipe: a pipe whose reader is gone fails the write.
class filebuffer final : public standardoutputbuffer {
 public:
  explicit filebuffer(HANDLE file) : file_(file) {}
  ~filebuffer() override { sync(); }

 protected:
  bool put(std::string_view text) override {
    const std::string lines = withcrlf(text);
    std::string_view rest = lines;
    while (!rest.empty()) {
      DWORD put = 0;
      const auto step = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1 << 20));
      if (!::WriteFile(file_, rest.data(), step, &put, nullptr) || put == 0) return false;
      rest.remove_prefix(put);
    }
    return true;
  }

 private:
  HANDLE file_;
};

}  // namespace

std::ostream& standardoutput() {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (isconsole(out)) {
    static consolebuffer buffer(out);
    static std::ostream console(&buffer);
    return console;
  }
  // A handle that is missing fails the first write, as a closed pipe does.
  static filebuffer buffer(out);
  static std::ostream file(&buffer);
  return file;
}

std::ostream* standarderrorterminal() {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (!isconsole(error)) return nullptr;
  static consolebuffer buffer(error, true);
  static std::ostream console(&buffer);
  return &console;
}

std::size_t standarderrorcolumns() {
  CONSOLE_SCREEN_BUFFER_INFO screen{};
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &screen)) return 0;
  // The window shows part of the buffer; a line wider than it is cut off.
  const int shown =
      std::min<int>(screen.srWindow.Right - screen.srWindow.Left + 1, screen.dwSize.X);
  return shown > 0 ? static_cast<std::size_t>(shown) : 0;
}

void windows::clearconsolerow(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO screen{};
  if (!::GetConsoleScreenBufferInfo(console, &screen)) return;
  const SHORT left = static_cast<SHORT>(screen.dwSize.X - screen.dwCursorPosition.X);
  if (left <= 0) return;
  DWORD cleared = 0;
  ::FillConsoleOutputCharacterW(console, L' ', static_cast<DWORD>(left), screen.dwCursorPosition,
                                &cleared);
  ::FillConsoleOutputAttribute(console, screen.wAttributes, static_cast<DWORD>(left),
                               screen.dwCursorPosition, &cleared);
}

void erasestandarderrorrow() {
  std::ostream* const terminal = standarderrorterminal();
  if (terminal == nullptr) return;
  terminal->flush();
  windows::clearconsolerow(::GetStdHandle(STD_ERROR_HANDLE));
}

void waitbeforeownwindowcloses() {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (!isconsole(input) || !isconsole(::GetStdHandle(STD_OUTPUT_HANDLE))) return;
  // The only process in its console: Windows made the console for this run
  // (a double-click, an archive dropped on velkor.exe) and closes it with
  // the run. A shell started from it, or a program that started velkor in
  // its own console, makes two; 0 is a failure.
  DWORD processes[2] = {};
  if (::GetConsoleProcessList(processes, 2) != 1) return;

  // To the console itself: the prompt is no part of what velkor prints.
  const HANDLE console =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return;
  const bool prompted = writeconsole(console, "Press Enter to close this window. ");
  ::CloseHandle(console);
  if (!prompted) return;
  // Keys pressed during the run are not the answer.
  ::FlushConsoleInputBuffer(input);
  wchar_t typed[256];
  DWORD got = 0;
  while (::ReadConsoleW(input, typed, 256, &got, nullptr) && got > 0) {
    if (std::wmemchr(typed, L'\r', got) != nullptr || std::wmemchr(typed, L'\n', got) != nullptr) {
      break;
    }
  }
}

}  // namespace velkor::platform
