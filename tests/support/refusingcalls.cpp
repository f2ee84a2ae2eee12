// Runs a program whose calls that change a file's owner or mode, or remove a
// folder, get the answer a file system that keeps none of that gives (FAT
// through FUSE, some network mounts): the kernel refuses them with the
// error named, through a seccomp filter, before any file system sees them.
// "linkbydescriptor" refuses only a link of an open file by its descriptor
// (linkat with AT_EMPTY_PATH), as older kernels refuse it to a run without
// the right to search every folder. "createnew" refuses an exclusive create
// (openat with O_CREAT and O_EXCL), as ntfs-3g answers one with EEXIST on a
// full volume, and "unnamed" a file made without a name (O_TMPFILE), as a
// file system that keeps none refuses it.
//   velkor_refusingcalls chown=ENOSYS chmod=EPERM rmdir=EPERM linkbydescriptor=ENOENT
//                        createnew=EEXIST unnamed=EOPNOTSUPP -- PROGRAM ARGS...
#include <fcntl.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/seccompfilter.h"

namespace {

const std::map<std::string, int> errors = {{"ENOSYS", ENOSYS}, {"EOPNOTSUPP", EOPNOTSUPP},
                                           {"EINVAL", EINVAL}, {"EPERM", EPERM},
                                           {"ENOENT", ENOENT}, {"EEXIST", EEXIST}};

std::vector<long> callsof(const std::string& what) {
  if (what == "chown") return {SYS_fchown, SYS_fchownat};
  if (what == "chmod") return {SYS_fchmod, SYS_fchmodat};
#ifdef SYS_rmdir
  if (what == "rmdir") return {SYS_rmdir};
#endif
  return {};
}

sock_filter refusal(int error) {
  return BPF_STMT(BPF_RET | BPF_K,
                  SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA));
}

// linkat whose flags (its fifth argument, the low word first on a
// little-endian machine) hold AT_EMPTY_PATH; the call's number is loaded
// again for the rules after.
void refuselinkbydescriptor(std::vector<sock_filter>& filter, int error) {
  const auto flags =
      static_cast<unsigned>(offsetof(seccomp_data, args) + 4 * sizeof(std::uint64_t));
  filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_linkat, 0, 4));
  filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flags));
  filter.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, AT_EMPTY_PATH, 0, 1));
  filter.push_back(refusal(error));
  filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
}

// openat whose flags (its third argument) hold all of `bits`.
void refuseopenwith(std::vector<sock_filter>& filter, unsigned bits, int error) {
  const auto flags =
      static_cast<unsigned>(offsetof(seccomp_data, args) + 2 * sizeof(std::uint64_t));
  filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 4));
  filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flags));
  filter.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, bits));
  filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, bits, 0, 1));
  filter.push_back(refusal(error));
  filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
}

// The flags a rule on openat looks for; none for any other rule.
unsigned openflagsof(const std::string& what) {
  if (what == "createnew") return O_CREAT | O_EXCL;
#ifdef O_TMPFILE
  if (what == "unnamed") return O_TMPFILE;
#endif
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<sock_filter> filter = velkor::testing::filterstart();
  int at = 1;
  for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
    const std::string rule = argv[at];
    const auto equals = rule.find('=');
    const auto error = errors.find(rule.substr(equals + 1));
    const std::string what = rule.substr(0, equals);
    const auto calls = callsof(what);
    if (equals != std::string::npos && error != errors.end() && what == "linkbydescriptor") {
      refuselinkbydescriptor(filter, error->second);
      continue;
    }
    if (equals != std::string::npos && error != errors.end() && openflagsof(what) != 0) {
      refuseopenwith(filter, openflagsof(what), error->second);
      continue;
    }
    if (equals == std::string::npos || error == errors.end() || calls.empty()) {
      std::fprintf(stderr, "refusingcalls: cannot read %s\n", argv[at]);
      return 125;
    }
    for (const long call : calls) {
      filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 1));
      filter.push_back(refusal(error->second));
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
