// Runs a program whose calls that change a file's owner or mode, or remove a
// folder, get the answer a file system that keeps none of that gives (FAT
// through FUSE, some network mounts): the kernel refuses them with the
// error named, through a seccomp filter, before any file system sees them.
//   velkor_refusingcalls chown=ENOSYS chmod=EPERM rmdir=EPERM -- PROGRAM ARGS...
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

#if defined(__x86_64__)
constexpr unsigned architecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned architecture = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture known for this machine"
#endif

const std::map<std::string, int> errors = {
    {"ENOSYS", ENOSYS}, {"EOPNOTSUPP", EOPNOTSUPP}, {"EINVAL", EINVAL}, {"EPERM", EPERM}};

std::vector<long> callsof(const std::string& what) {
  if (what == "chown") return {SYS_fchown, SYS_fchownat};
  if (what == "chmod") return {SYS_fchmod, SYS_fchmodat};
#ifdef SYS_rmdir
  if (what == "rmdir") return {SYS_rmdir};
#endif
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, architecture, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  int at = 1;
  for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
    const std::string rule = argv[at];
    const auto equals = rule.find('=');
    const auto error = errors.find(rule.substr(equals + 1));
    const auto calls = callsof(rule.substr(0, equals));
    if (equals == std::string::npos || error == errors.end() || calls.empty()) {
      std::fprintf(stderr, "refusingcalls: cannot read %s\n", argv[at]);
      return 125;
    }
    for (const long call : calls) {
      filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 1));
      filter.push_back(
          BPF_STMT(BPF_RET | BPF_K,
                   SECCOMP_RET_ERRNO | (static_cast<unsigned>(error->second) & SECCOMP_RET_DATA)));
    }
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  if (at + 1 >= argc) {
    std::fprintf(stderr, "refusingcalls: no program after --\n");
    return 125;
  }
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::perror("refusingcalls: seccomp");
    return 125;
  }
  ::execv(argv[at + 1], argv + at + 1);
  std::perror("refusingcalls: exec");
  return 125;
}
