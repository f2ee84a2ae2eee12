// Runs a program and writes down, in order, every call it makes that flushes
// a file or a folder, renames or links a file or removes a name, as the
// model file system's log names them ("flush PATH", "flush folder PATH",
// "rename FROM TO", "name PATH", "remove PATH"): the kernel stops each such
// call before it is made (a seccomp filter that notifies), this program reads
// its arguments, and the call then goes on unchanged. What a real run asked
// of stable storage can so be set beside what a run on the model asked.
//   velkor_recordingcalls LOG -- PROGRAM ARGS...
#include <fcntl.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/seccompfilter.h"

namespace {

const std::vector<long> recorded = {
    SYS_fsync,  SYS_fdatasync, SYS_renameat, SYS_renameat2, SYS_linkat, SYS_unlinkat,
#ifdef SYS_rename
    SYS_rename, SYS_link,      SYS_unlink,
#endif
};

// A message of one byte that carries one descriptor, or room for it.
struct descriptormessage {
  char data = 0;
  iovec part{&data, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};

  descriptormessage() {
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
  }
  descriptormessage(const descriptormessage&) = delete;
  descriptormessage& operator=(const descriptormessage&) = delete;
};

// The listener the filter gives the child, passed to the parent.
void sendfd(int socket, int fd) {
  descriptormessage sent;
  cmsghdr* header = CMSG_FIRSTHDR(&sent.message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  if (::sendmsg(socket, &sent.message, 0) < 0) std::perror("recordingcalls: sendmsg");
}

int receivefd(int socket) {
  descriptormessage received;
  if (::recvmsg(socket, &received.message, 0) <= 0) return -1;
  const cmsghdr* header = CMSG_FIRSTHDR(&received.message);
  if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
  return fd;
}

[[noreturn]] void runfiltered(int socket, char** program) {
  std::vector<sock_filter> filter = velkor::testing::filterstart();
  for (const long call : recorded) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 1));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog prog{static_cast<unsigned short>(filter.size()), filter.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) std::_Exit(125);
  const long listener =
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog);
  if (listener < 0) {
    std::perror("recordingcalls: seccomp");
    std::_Exit(125);
  }
  sendfd(socket, static_cast<int>(listener));
  ::close(static_cast<int>(listener));
  ::close(socket);
  ::execv(program[0], program);
  std::perror("recordingcalls: exec");
  std::_Exit(125);
}

std::string link(const std::string& path) {
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
  target.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return target;
}

// The string at `address` in the stopped process, relative to the folder
// `at` names there (a descriptor, or the working folder).
std::string pathof(pid_t pid, std::uint64_t at, std::uint64_t address) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::string path(PATH_MAX, '\0');
  const int memory = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t got =
      memory < 0 ? -1 : ::pread(memory, path.data(), path.size(), static_cast<off_t>(address));
  if (memory >= 0) ::close(memory);
  path.resize(got > 0 ? std::strlen(path.c_str()) : 0);
  if (path.starts_with('/')) return path;
  const int folder = static_cast<int>(at);
  const std::string from =
      folder == AT_FDCWD ? link(proc + "/cwd") : link(proc + "/fd/" + std::to_string(folder));
  return from + "/" + path;
}

std::string describe(const seccomp_notif& call) {
  const pid_t pid = static_cast<pid_t>(call.pid);
  const auto* a = call.data.args;
  const auto cwd = static_cast<std::uint64_t>(AT_FDCWD);
  switch (call.data.nr) {
    case SYS_fsync:
    case SYS_fdatasync: {
      const std::string path = link("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(a[0]));
      struct stat info {};
      const bool folder = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
      return (folder ? "flush folder " : "flush ") + path;
    }
    case SYS_renameat:
    case SYS_renameat2:
      return "rename " + pathof(pid, a[0], a[1]) + " " + pathof(pid, a[2], a[3]);
    case SYS_linkat:
      return "name " + pathof(pid, a[2], a[3]);
    case SYS_unlinkat:
      return ((a[2] & AT_REMOVEDIR) != 0 ? "remove folder " : "remove ") + pathof(pid, a[0], a[1]);
#ifdef SYS_rename
    case SYS_rename:
      return "rename " + pathof(pid, cwd, a[0]) + " " + pathof(pid, cwd, a[1]);
    case SYS_link:
      return "name " + pathof(pid, cwd, a[1]);
    case SYS_unlink:
      return "remove " + pathof(pid, cwd, a[0]);
#endif
    default:
      return "call " + std::to_string(call.data.nr);
  }
}

// Answers each stopped call by letting it go on, until the program has ended.
void supervise(int listener, std::FILE* log) {
  for (;;) {
    pollfd waiting{listener, POLLIN, 0};
    if (::poll(&waiting, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((waiting.revents & POLLIN) == 0) return;
    seccomp_notif call{};
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) {
      if (errno == EINTR || errno == ENOENT) continue;
      return;
    }
    std::fprintf(log, "%s\n", describe(call).c_str());
    std::fflush(log);
    seccomp_notif_resp answer{};
    answer.id = call.id;
    answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
    std::fprintf(stderr, "usage: velkor_recordingcalls LOG -- PROGRAM ARGS...\n");
    return 125;
  }
  std::FILE* log = std::fopen(argv[1], "w");
  int sockets[2];
  if (log == nullptr || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    std::perror("recordingcalls");
    return 125;
  }
  const pid_t child = ::fork();
  if (child < 0) return 125;
  if (child == 0) runfiltered(sockets[1], argv + 3);
  ::close(sockets[1]);
  const int listener = receivefd(sockets[0]);
  if (listener >= 0) supervise(listener, log);
  std::fclose(log);
  int status = 0;
  if (::waitpid(child, &status, 0) < 0) return 125;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}
