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
  pause,   // the process waits before the call, then makes it as usual
};

// Operations, named after the calls: "exists", "status", "openread",
// "openstatus", "openfolder", "createwrite", "resolvelink", "holdarchive",
// "copyaccess", "copyrange", "replace", "syncdirectoryof", "removefile",
// "removecreated", "removeifsame", "removeifsamebytes", "changewindow" (a
// struck one answers as a file system of unknown kind), "removedirectory",
// "resolvefolder", "createnew", "makefolder", "movenew" (counted under `to`),
// "createpending", "namepending" (both counted under the member's path),
// "removeleftover";
// on open files "read", "write", "flush", "close". A lookup through an open
// folder counts as
// "exists" or "openstatus" with the whole path, folder and name joined, and
// reading its listing as "list" with the folder's path; a failed listing
// leaves the folder to answer by lookups.
using faultrule = std::function<bool(std::string_view operation, const std::string& path)>;
// Runs before each counted call, as another program might act at that moment.
using faulthook = std::function<void(std::string_view operation, const std::string& path)>;

struct faultplan {
  faultmode mode = faultmode::none;
  std::uint64_t at = 0;  // the call the fault hits, counting from 1
  faultrule where;       // when set, every call it picks is hit in place of call `at`
  // How a failed call that tells why ends: `failed`, or, as a file another
  // program holds for a moment, `busy` or `denied`.
  platform::outcome as = platform::outcome::failed;
  faulthook before;
  // For `pause`: called once, at the first call the plan hits, and returns
  // when the run may go on.
  std::function<void()> wait;
};

// "fail:N" or "cutoff:N" with N from 1, or "pause:OPERATION" or
// "pause:OPERATION:PATHENDING" (the first such call, whose path ends so,
// pauses; `wait` is left to the caller); nothing for any other text.
std::optional<faultplan> parsefaultplan(std::string_view text);

inline faultplan failat(std::uint64_t at) {
  return {faultmode::fail, at, {}, platform::outcome::failed, {}, {}};
}
inline faultplan cutoffat(std::uint64_t at) {
  return {faultmode::cutoff, at, {}, platform::outcome::failed, {}, {}};
}
// Fails every call that `where` picks.
inline faultplan failwhere(faultrule where) {
  return {faultmode::fail, 0, std::move(where), platform::outcome::failed, {}, {}};
}
// Makes every call that `where` picks end as `as`, busy say.
inline faultplan failwhereas(faultrule where, platform::outcome as) {
  return {faultmode::fail, 0, std::move(where), as, {}, {}};
}
// Only counts, and runs `before` ahead of every call.
inline faultplan hookbefore(faulthook before) {
  return {faultmode::none, 0, {}, platform::outcome::failed, std::move(before), {}};
}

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
  platform::createdfile createwrite(const std::string& path) override;
  // Counts itself, then copies by chunks through the wrapped files so that
  // each read and write inside the copy is counted too.
  platform::copyresult copyrange(platform::inputfile& from, std::uint64_t fromoffset,
                                 platform::outputfile& to, std::uint64_t tooffset,
                                 std::uint64_t length) override;
  platform::resolvedpath resolvelink(const std::string& path) override;
  platform::heldarchive holdarchive(const std::string& path) override;
  // Counted under `to`, the file it changes.
  bool copyaccess(const std::string& from, const std::string& to) override;
  platform::outcome replace(platform::outputfile& file, const std::string& from,
                            const std::string& to, const platform::filestatus& expected) override;
  bool syncdirectoryof(const std::string& path) override;
  platform::outcome removefile(const std::string& path) override;
  platform::outcome removecreated(platform::outputfile& file, const std::string& path) override;
  platform::outcome removeifsame(const std::string& path,
                                 const platform::filestatus& expected) override;
  // The archive's reads during the comparison are counted as "read".
  platform::outcome removeifsamebytes(const std::string& path, const platform::filestatus& expected,
                                      platform::inputfile& archive, std::uint64_t offset) override;
  std::optional<std::uint64_t> changewindow(const std::string& path) override;
  platform::outcome removedirectory(const std::string& path) override;
  platform::resolvedpath resolvefolder(const std::string& path) override;
  platform::createdfile createnew(const std::string& path) override;
  platform::outcome removeleftover(const std::string& path) override;
  platform::outcome makefolder(const std::string& path) override;
  platform::moveresult movenew(const std::string& from, const std::string& to) override;
  platform::createdfile createpending(const std::string& path,
                                      const std::string& temporary) override;
  platform::moveresult namepending(platform::outputfile& file, const std::string& path) override;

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
  // How a struck call that tells why it failed ends.
  platform::outcome failure() const { return plan_.as; }

 private:
  platform::filesystem& inner_;
  faultplan plan_;
  std::uint64_t calls_ = 0;
  std::optional<faultcall> hit_;
};

}  // namespace velkor::testing
