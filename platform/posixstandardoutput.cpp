#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>

#include "platform/standarderror.h"
#include "platform/standardoutput.h"
#include "platform/standardoutputbuffer.h"
#include "platform/terminalline.h"

namespace velkor::platform {

namespace {

class descriptorbuffer final : public standardoutputbuffer {
 public:
  // `terminal`: standard error on a terminal, whose line a stop erases.
  explicit descriptorbuffer(int descriptor, bool terminal = false)
      : descriptor_(descriptor), terminal_(terminal) {}
  ~descriptorbuffer() override { sync(); }

 protected:
  bool put(std::string_view text) override {
    if (terminal_) countonline(text);
    while (!text.empty()) {
      const ssize_t wrote = ::write(descriptor_, text.data(), text.size());
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
  }

 private:
  int descriptor_;
  bool terminal_;
};

}  // namespace

std::ostream& standardoutput() {
  // A reader that is gone (`| head -1`, a pager quit early) would otherwise
  // end the run with SIGPIPE half-way; ignored, the write fails with EPIPE.
  // The tool opens no other pipe and starts no program.
  static const bool ignored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  static_cast<void>(ignored);
  static descriptorbuffer buffer(STDOUT_FILENO);
  static std::ostream out(&buffer);
  return out;
}

std::ostream* standarderrorterminal() {
  if (::isatty(STDERR_FILENO) != 1) return nullptr;
  static descriptorbuffer buffer(STDERR_FILENO, true);
  static std::ostream error(&buffer);
  return &error;
}

std::size_t standarderrorcolumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void erasestandarderrorrow() {
  std::ostream* const terminal = standarderrorterminal();
  if (terminal == nullptr) return;
  *terminal << "\x1b[K";
  terminal->flush();
}

void waitbeforeownwindowcloses() {}

}  // namespace velkor::platform
