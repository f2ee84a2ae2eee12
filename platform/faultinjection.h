// A file system that wraps another and counts every call made through it, the
// calls on its open files included, so that a test can make the N-th call fail
// as a real disk would, or end the process right there as a crash or a power
// cut would. Built into test builds only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/filesystem.h"

namespace velkor::platform {

enum class faultmode {
  none,    // only count
  fail,    // the call fails: an I/O error, or a disk that fills during a write
  cutoff,  // the process ends before the call is done (a write gets half its bytes)
};

struct faultplan {
  faultmode mode = faultmode::none;
  std::uint64_t at = 0;  // the call the fault hits, counting from 1
};

// "fail:N" or "cutoff:N" with N from 1; nothing for any other text.
std::optional<faultplan> parsefaultplan(std::string_view text);

// The exit status of a process cut off by a plan, unlike any the tool gives.
inline constexpr int cutoffexitcode = 86;

// One counted call: what it was ("exists", "read", "replace" ...) and its path
// (for a call on an open file, the path it was opened with).
struct faultcall {
  std::string operation;
  std::string path;
};

class faultinjection final : public filesystem {
 public:
  faultinjection(filesystem& inner, faultplan plan) : inner_(inner), plan_(plan) {}

  outcome exists(const std::string& path) override;
  filestatus status(const std::string& path) override;
  std::unique_ptr<inputfile> openread(const std::string& path) override;
  std::unique_ptr<outputfile> createwrite(const std::string& path) override;
  // Counts itself, then copies by chunks through the wrapped files so that
  // each read and write inside the copy is counted too.
  copyresult copyrange(inputfile& from, std::uint64_t fromoffset, outputfile& to,
                       std::uint64_t tooffset, std::uint64_t length) override;
  bool replace(const std::string& from, const std::string& to) override;
  bool syncdirectoryof(const std::string& path) override;
  bool removefile(const std::string& path) override;
  bool removedirectory(const std::string& path) override;

  std::uint64_t calls() const { return calls_; }
  // The call the plan hit, once it has.
  const std::optional<faultcall>& hit() const { return hit_; }

  // Counts one call; true when it must fail. A cut-off ends the process here,
  // unless `torn` asks the caller to do half of its work first, then call cutoff().
  bool strikes(const char* operation, const std::string& path, bool torn = false);
  [[noreturn]] static void cutoff();
  bool cuttingoff() const { return plan_.mode == faultmode::cutoff; }

 private:
  filesystem& inner_;
  faultplan plan_;
  std::uint64_t calls_ = 0;
  std::optional<faultcall> hit_;
};

}  // namespace velkor::platform
