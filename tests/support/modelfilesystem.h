// A file system held in memory, behind the same calls as the real ones:
// folders, files, symbolic links, identities, sizes, stamps from a clock of
// its own, and a log of what was made, named and removed. It keeps two states
// of the tree: the page cache, which every write, name and removal changes at
// once, and stable storage, which only a flush changes: a file's bytes are
// durable once that file was flushed, a name (new, changed or removed) once
// its folder was flushed, and nothing else is. A power cut is then a look at
// stable storage: what it shows is all a run may count on finding afterwards.
//
// The kinds of file system the tool meets are settings: one that keeps no file
// without a name, one whose stamps tell nothing of a save, one of unknown
// kind (no change window), one that reaches no stable storage at all.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/filesystem.h"

namespace velkor::testing {

struct modelsettings {
#ifdef _WIN32
  // Windows has no file without a name; a pending file lies at its
  // temporary name and is renamed through its handle. Names ignore case.
  bool unnamedfiles = false;
  bool ignorecase = true;
#else
  // As ext4: a pending file has no name until it is committed.
  bool unnamedfiles = true;
  bool ignorecase = false;
#endif
  // What `volume` answers: a second, as a file system that stamps every
  // write at a fine step; nothing for one of unknown kind. `changewindowat`,
  // when set, answers in its place, by path.
  std::optional<std::uint64_t> changewindow = 1000000000;
  std::function<std::optional<std::uint64_t>(const std::string&)> changewindowat;
  // False: a file has one name only (FAT, exFAT), and `link` is unsupported.
  bool hardlinks = true;
  // Every file shows this as its change and modification times, as on a
  // file system that never changes them: only identity, size and bytes
  // tell a save.
  std::optional<std::uint64_t> frozenstamp;
  // False: flushes reach no disk (they succeed and change nothing), for runs
  // that need no stable storage.
  bool stablestorage = true;
  // Called at each flush of a folder that a rename made (the last step of a
  // rebuild's commit): true fails it, the rename done all the same.
  std::function<bool(const std::string& folder)> folderflushfails;
};

// One entry of a state of the tree, by its path under the folder looked at.
struct modelentry {
  platform::entrykind kind = platform::entrykind::file;  // `other`: a symbolic link
  std::string content;                                   // a file's bytes, a link's target
  auto operator<=>(const modelentry&) const = default;
};
using modelview = std::map<std::string, modelentry>;  // paths with '/' between parts

class modelfilesystem final : public platform::filesystem {
 public:
  using outcome = platform::outcome;
  explicit modelfilesystem(modelsettings settings = {});
  ~modelfilesystem() override;

  // Takes in the real tree at `root` (the folders above it made empty), all
  // of it on stable storage, with stamps clearly in the past.
  void load(const std::filesystem::path& root);

  // The tree below `root` as the page cache holds it: what a crash of the
  // process leaves.
  modelview cached(const std::string& root);
  // As stable storage holds it: a power cut that lost everything unflushed.
  modelview durable(const std::string& root);
  // As the page cache holds it, but for the names of the folder `folder`,
  // which are as stable storage holds them: a power cut that kept every
  // write but that folder's unflushed names.
  modelview durableexcept(const std::string& root, const std::string& folder);
  // The folders below `root` (itself included) whose names in the page cache
  // are not yet on stable storage, by path.
  std::vector<std::string> unflushedfolders(const std::string& root);

  // Another program writes `content` over the file at `path`, in place.
  void put(const std::string& path, const std::string& content);

  // What was made, named and removed, one line each, in order.
  std::vector<std::string> log();
  // How many folders were flushed so far.
  std::uint64_t folderflushes();
  // Moves the clock to `now` (nanoseconds), never back.
  void setclock(std::uint64_t now);
  modelsettings& settings() { return settings_; }

  outcome exists(const std::string& path) override;
  platform::filestatus status(const std::string& path) override;
  platform::openedfile openstatus(const std::string& path) override;
  std::unique_ptr<platform::folderhandle> openfolder(const std::string& path) override;
  platform::resolvedpath resolvelink(const std::string& path) override;
  platform::resolvedpath resolvefolder(const std::string& path) override;
  platform::volumefacts volume(const std::string& path) override;
  platform::createdfile create(const std::string& path, platform::createkind kind) override;
  outcome remove(const std::string& path, const platform::removecondition& condition) override;
  std::vector<outcome> removeeach(const std::vector<platform::removerequest>& requests) override {
    return platform::removeonebyone(*this, requests);
  }
  outcome makefolder(const std::string& path) override;
  outcome removedirectory(const std::string& path) override;
  outcome link(const std::string& path, const std::string& to) override;
  outcome replace(const std::string& path, const std::string& to,
                  const platform::filestatus& replacing) override;
  platform::heldarchive holdarchive(const std::string& path, platform::holdkind kind) override;

  // What the files and folders of this model call back into; not for tests.
  struct internals;

 private:
  modelsettings settings_;
  std::unique_ptr<internals> state_;
};

// Writes `view` under `root` in place of whatever stood there.
void materialize(const modelview& view, const std::filesystem::path& root);
// The same where `root` holds `shown` and nothing else: only the entries
// that differ are removed and written (on Windows each costs the system
// several round trips).
void materialize(const modelview& view, const std::filesystem::path& root, const modelview& shown);

}  // namespace velkor::testing
