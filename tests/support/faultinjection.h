// A file system that wraps another and counts every call made through it, the
// calls on its open files and folders included, so that a test can make a
// call fail as a real disk would, or end the process right there as a crash
// or a power cut would. Which call: the N-th of the run, or every call a
// predicate on its operation and path picks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/filesystem.h"

namespace velkor::testing {

enum class faultmode {
  none,    // only count
  fail,    // the call fails: an I/O error, or a disk that fills during a write
  cutoff,  // the process ends before the call is done (a write gets half its bytes)
};

// Operations, named after the calls: "exists", "status", "openread",
// "openstatus", "openfolder", "createwrite", "copyrange", "replace",
// "syncdirectoryof", "removefile", "removedirectory"; on open files "read",
// "write", "flush", "close". A lookup through an open folder counts as
// "exists" or "openstatus" with the whole path, folder and name joined, and
// reading its listing as "list" with the folder's path; a failed listing
// leaves the folder to answer by lookups.
using faultrule = std::function<bool(std::string_view operation, const std::string& path)>;

struct faultplan {
  faultmode mode = faultmode::none;
  std::uint64_t at = 0;  // the call the fault hits, counting from 1
  faultrule where;       // when set, every call it picks is hit in place of call `at`
};

// "fail:N" or "cutoff:N" with N from 1; nothing for any other text.
std::optional<faultplan> parsefaultplan(std::string_view text);

inline faultplan failat(std::uint64_t at) { return {faultmode::fail, at, {}}; }
inline faultplan cutoffat(std::uint64_t at) { return {faultmode::cutoff, at, {}}; }
// Fails every call that `where` picks.
inline faultplan failwhere(faultrule where) { return {faultmode::fail, 0, std::move(where)}; }

// The exit status of a process cut off by a plan, unlike any the tool gives.
inline constexpr int cutoffexitcode = 86;

// One counted call: what it was and its path (for a call on an open file, the
// path it was opened with; a copy has none).
struct faultcall {
  std::string operation;
  std::string path;
};

class faultinjection final : public platform::filesystem {
 public:
  faultinjection(platform::filesystem& inner, faultplan plan)
      : inner_(inner), plan_(std::move(plan)) {}

  platform::outcome exists(const std::string& path) override;
  platform::filestatus status(const std::string& path) override;
  std::unique_ptr<platform::inputfile> openread(const std::string& path) override;
  platform::openedfile openstatus(const std::string& path) override;
  // A folder that fails to open gives the handle that looks up whole paths
  // through this file system, as the real one does.
  std::unique_ptr<platform::folderhandle> openfolder(const std::string& path) override;
  std::unique_ptr<platform::outputfile> createwrite(const std::string& path) override;
  // Counts itself, then copies by chunks through the wrapped files so that
  // each read and write inside the copy is counted too.
  platform::copyresult copyrange(platform::inputfile& from, std::uint64_t fromoffset,
                                 platform::outputfile& to, std::uint64_t tooffset,
                                 std::uint64_t length) override;
  bool replace(const std::string& from, const std::string& to) override;
  bool syncdirectoryof(const std::string& path) override;
  bool removefile(const std::string& path) override;
  bool removedirectory(const std::string& path) override;

  std::uint64_t calls() const { return calls_; }
  // The first call the plan hit, once it has.
  const std::optional<faultcall>& hit() const { return hit_; }

  // Counts one call; true when it must fail. A cut-off ends the process here,
  // unless `torn` asks the caller to do half of its work first, then call cutoff().
  bool strikes(std::string_view operation, const std::string& path, bool torn = false);
  [[noreturn]] static void cutoff();
  bool cuttingoff() const { return plan_.mode == faultmode::cutoff; }
  // Wraps what the inner file system opened, so its calls are counted too.
  platform::openedfile counted(platform::openedfile opened, const std::string& path);

 private:
  platform::filesystem& inner_;
  faultplan plan_;
  std::uint64_t calls_ = 0;
  std::optional<faultcall> hit_;
};

}  // namespace velkor::testing
