// The stop on POSIX: a handler for SIGINT, SIGTERM and SIGHUP that does only
// what a signal handler may (atomics, lstat, unlink, write, nanosleep,
// sigaction, raise), then ends the process by the same signal, as if it had
// never been caught.
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/posixfiles.h"
#include "platform/stop.h"
#include "platform/terminalline.h"
#include "platform/unfinished.h"

namespace velkor::platform {

namespace {

constexpr int stopsignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t stopset() {
  sigset_t set;
  ::sigemptyset(&set);
  for (const int signal : stopsignals) ::sigaddset(&set, signal);
  return set;
}

// The mask a thread had before it held the stop signals: sections never nest.
thread_local sigset_t beforehold;

void writeall(const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t wrote = ::write(STDERR_FILENO, text, length);
    if (wrote <= 0) return;
    text += wrote;
    length -= static_cast<std::size_t>(wrote);
  }
}

// As the progress line erases itself: the cursor back at its start, the row
// erased to its end (no blanks, which a narrower window would wrap).
void eraseline() {
  if (terminalline.exchange(0) == 0) return;
  static const char erase[] = "\r\x1b[K";
  writeall(erase, sizeof erase - 1);
}

extern "C" void onstop(int signal) {
  removeunfinished();
  eraseline();
  struct sigaction usual {};
  usual.sa_handler = SIG_DFL;
  ::sigemptyset(&usual.sa_mask);
  ::sigaction(signal, &usual, nullptr);
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

}  // namespace

namespace stophooks {

void holdstops() {
  const sigset_t set = stopset();
  ::pthread_sigmask(SIG_BLOCK, &set, &beforehold);
}

void letstops() { ::pthread_sigmask(SIG_SETMASK, &beforehold, nullptr); }

void waitbriefly() {
  const timespec millisecond{0, 1000000};
  ::nanosleep(&millisecond, nullptr);
}

void waitforend() {
  for (;;) waitbriefly();
}

// Only while the path still names the file this run made: one another
// program put there since is none of this run's business.
void remove(const stoptarget& target) {
  struct stat info {};
  if (::lstat(target.path.c_str(), &info) == 0 && info.st_dev == target.device &&
      info.st_ino == target.inode) {
    ::unlink(target.path.c_str());
  }
}

}  // namespace stophooks

void endrunwhenstopped() {
  struct sigaction handler {};
  handler.sa_handler = onstop;
  handler.sa_mask = stopset();
  for (const int signal : stopsignals) {
    struct sigaction before {};
    if (::sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &handler, nullptr);
  }
}

}  // namespace velkor::platform
