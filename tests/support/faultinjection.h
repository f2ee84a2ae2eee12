// A file system that wraps another and counts every call made through it, the
// calls on its open files and folders included, so that a test can make a
// call fail as a real disk would, or end the process right there as a crash
// or a power cut would. Which call: the N-th of the run, or every call a
// predicate on its operation and path picks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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

// Operations, named after the calls: "exists", "status", "openstatus",
// "openfolder", "resolvelink", "resolvefolder", "volume" (a struck one
// answers as a file system of unknown kind), "create", "remove",
// "makefolder", "removedirectory", "link", "replace", "holdarchive"; on open files "read",
// "write", "copy", "flush", "close", "commit", "discard", each counted under
// the path the file was opened or created at (a copy under the path of the
// file it writes: one call, the inner file's own copy, whose reads and
// writes are not counted; struck, it puts the first half of its bytes, as a
// struck write does). A lookup
// through an open folder counts as "exists" or "openstatus" with the whole
// path, folder and name joined, and reading its listing as "list" with the
// folder's path; a failed listing leaves the folder to answer by lookups.
using faultrule = std::function<bool(std::string_view operation, const std::string& path)>;
// Runs before each counted call, as another program might act at that moment.
using faulthook = std::function<void(std::string_view operation, const std::string& path)>;

// Answers the plan rewrites, so that the real file system behaves as
// another kind would. The other kinds a run in process meets are settings
// of the model file system (tests/support/modelfilesystem.h); this one
// stays for what needs a real disk (the faultable tool, another program's
// files and locks beside a run).
struct faultrewrites {
  // As a file system that keeps no file without a name (FAT, exFAT, most
  // FUSE ones): a pending file is made at its temporary name and moved.
  bool withoutpending = false;
  // As a file system that keeps no hard links (FAT, exFAT), for the runs of
  // the faultable tool on the real disk: `link` answers `unsupported`.
  bool withoutlinks = false;
};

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
  faultrewrites rewrites{};
};

// "fail:N" or "cutoff:N" with N from 1, or "pause:OPERATION" or
// "pause:OPERATION:PATHENDING" (the first such call, whose path ends so,
// pauses; `wait` is left to the caller); nothing for any other text.
std::optional<faultplan> parsefaultplan(std::string_view text);

inline faultplan failat(std::uint64_t at) {
  return {faultmode::fail, at, {}, platform::outcome::failed, {}, {}, {}};
}
inline faultplan cutoffat(std::uint64_t at) {
  return {faultmode::cutoff, at, {}, platform::outcome::failed, {}, {}, {}};
}
// Fails every call that `where` picks.
inline faultplan failwhere(faultrule where) {
  return {faultmode::fail, 0, std::move(where), platform::outcome::failed, {}, {}, {}};
}
// Makes every call that `where` picks end as `as`, busy say.
inline faultplan failwhereas(faultrule where, platform::outcome as) {
  return {faultmode::fail, 0, std::move(where), as, {}, {}, {}};
}
// Only counts, and runs `before` ahead of every call.
inline faultplan hookbefore(faulthook before) {
  return {faultmode::none, 0, {}, platform::outcome::failed, std::move(before), {}, {}};
}
// Only counts, and rewrites answers as `rewrites` says.
inline faultplan rewriting(faultrewrites rewrites) {
  return {faultmode::none, 0, {}, platform::outcome::failed, {}, {}, std::move(rewrites)};
}

// The exit status of a process cut off by a plan, unlike any the tool gives.
inline constexpr int cutoffexitcode = 86;

// One counted call: what it was and its path (for a call on an open file, the
// path it was opened or created with).
struct faultcall {
  std::string operation;
  std::string path;
};

// Every call of the file system is declared here and counted by `strikes`:
// a call the platform adds is counted in this one place.
class faultinjection final : public platform::filesystem {
 public:
  using outcome = platform::outcome;

  faultinjection(platform::filesystem& inner, faultplan plan)
      : inner_(inner), plan_(std::move(plan)) {}

  outcome exists(const std::string& path) override {
    return strikes("exists", path) ? outcome::failed : inner_.exists(path);
  }
  platform::filestatus status(const std::string& path) override {
    if (strikes("status", path)) return {};
    return inner_.status(path);
  }
  platform::openedfile openstatus(const std::string& path) override {
    if (strikes("openstatus", path)) return failedopen();
    return counted(inner_.openstatus(path), path);
  }
  // A folder that fails to open gives the handle that looks up whole paths
  // through this file system, as the real one does.
  std::unique_ptr<platform::folderhandle> openfolder(const std::string& path) override;
  platform::resolvedpath resolvelink(const std::string& path) override {
    if (strikes("resolvelink", path)) return {};
    return inner_.resolvelink(path);
  }
  platform::resolvedpath resolvefolder(const std::string& path) override {
    if (strikes("resolvefolder", path)) return {plan_.as, {}};
    return inner_.resolvefolder(path);
  }
  platform::volumefacts volume(const std::string& path) override {
    if (strikes("volume", path)) return {};
    platform::volumefacts facts = inner_.volume(path);
    if (plan_.rewrites.withoutpending) facts.unnamedfiles = false;
    return facts;
  }
  // The file comes back wrapped, so that its calls are counted too.
  platform::createdfile create(const std::string& path, platform::createkind kind) override;
  outcome remove(const std::string& path, const platform::removecondition& condition) override {
    if (strikes("remove", path)) return plan_.as;
    return inner_.remove(path, condition);
  }
  outcome makefolder(const std::string& path) override {
    return strikes("makefolder", path) ? plan_.as : inner_.makefolder(path);
  }
  // Counted and struck as the one "remove" of each file it is made of.
  std::vector<outcome> removeeach(const std::vector<platform::removerequest>& requests) override {
    return platform::removeonebyone(*this, requests);
  }
  outcome removedirectory(const std::string& path) override {
    return strikes("removedirectory", path) ? plan_.as : inner_.removedirectory(path);
  }
  // Counted under the path of the file given its second name.
  outcome link(const std::string& path, const std::string& to) override {
    if (strikes("link", path)) return plan_.as;
    return plan_.rewrites.withoutlinks ? outcome::unsupported : inner_.link(path, to);
  }
  // Counted under the path renamed.
  outcome replace(const std::string& path, const std::string& to,
                  const platform::filestatus& replacing) override {
    if (strikes("replace", path)) return plan_.as;
    return inner_.replace(path, to, replacing);
  }
  platform::heldarchive holdarchive(const std::string& path, platform::holdkind kind) override {
    if (strikes("holdarchive", path)) return {};
    return inner_.holdarchive(path, kind);
  }

  std::uint64_t calls() const { return calls_; }
  // The first call the plan hit, once it has.
  const std::optional<faultcall>& hit() const { return hit_; }
  // How a struck call that tells why it failed ends from now on.
  void answeras(outcome as) { plan_.as = as; }
  outcome failure() const { return plan_.as; }

  // Counts one call; true when it must fail. A cut-off ends the process here,
  // unless `torn` asks the caller to do half of its work first, then call cutoff().
  bool strikes(std::string_view operation, const std::string& path, bool torn = false);
  [[noreturn]] static void cutoff();
  bool cuttingoff() const { return plan_.mode == faultmode::cutoff; }
  // Wraps what the inner file system opened, so its calls are counted too.
  platform::openedfile counted(platform::openedfile opened, const std::string& path);
  // A failed opening as the plan answers it.
  platform::openedfile failedopen() const;

 private:
  platform::filesystem& inner_;
  faultplan plan_;
  // Calls come from the threads that write new members too: each is
  // counted, and its hook run, one at a time, and a pause holds them all.
  std::recursive_mutex counting_;
  std::uint64_t calls_ = 0;
  std::optional<faultcall> hit_;
};

}  // namespace velkor::testing
