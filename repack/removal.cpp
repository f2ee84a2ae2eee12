#include "repack/removal.h"

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velkor::repack {

namespace {

// Removes a folder the rebuild emptied. "Not empty" is silent: it may hold
// files no table lists; any other failure is reported.
platform::outcome removefolder(rebuildcontext& context, const std::string& folder) {
  const platform::outcome removed = context.fs.removedirectory(folder);
  if (removed != platform::outcome::ok && removed != platform::outcome::notfound &&
      removed != platform::outcome::notempty) {
    context.problems.deletingfailed(folder);
  }
  return removed;
}

// Drops the removals of members whose record a later visit took over (their
// content is in no record now), a second removal of the same path, and the
// removal of a nested archive whose folder stays.
void keepfinalremovals(packjob& job, const std::unordered_set<std::string>& staying) {
  std::unordered_set<std::string> planned;
  std::vector<plannedremoval> kept;
  for (std::size_t index = 0; index < job.removals.size(); ++index) {
    plannedremoval& item = job.removals[index];
    if (job.plannedremovals[item.file] != index || staying.contains(item.path) ||
        !planned.insert(item.path).second) {
      continue;
    }
    kept.push_back(std::move(item));
  }
  job.removals = std::move(kept);
}

// Removes members once the new archive is in place. A save in place that
// keeps a member's size may keep its change time too where the file system
// stamps coarsely or not at all: there a member goes only once its bytes
// match what the new archive holds for it. Where every write is stamped at a
// fine step, a member whose change time lies clearly before the rebuild
// began would show any later save in a newer time, and goes after the status
// check alone.
//
// The members that go after the status check alone go side by side first,
// the members of one folder together: under Wine each removal costs round
// trips to its server, which overlap on a few threads, and a check through
// each member's own handle costs one more that does not, which checking a
// folder's members together spares (see `filesystem::removeeach`). Each
// one's line, and every comparison, then follows in the tables' order, as if
// one had gone after the other.
class memberremover {
 public:
  explicit memberremover(packjob& job) : job_(job) {}

  // Removes every member of `items` that needs no comparison, side by side.
  void checkall(const std::vector<plannedremoval>& items) {
    checked_.assign(items.size(), std::nullopt);
    std::vector<std::size_t> unchecked;
    for (std::size_t index = 0; index < items.size(); ++index) {
      if (!mustcompare(items[index])) unchecked.push_back(index);
    }
    const std::vector<std::size_t> runs = folderruns(items, unchecked);
    platform::filesystem& fs = job_.context.fs;
    std::atomic<std::size_t> next = 0;
    const auto work = [&] {
      for (std::size_t run = next++; run + 1 < runs.size(); run = next++) {
        std::vector<platform::removerequest> requests;
        for (std::size_t at = runs[run]; at < runs[run + 1]; ++at) {
          const plannedremoval& item = items[unchecked[at]];
          requests.push_back({item.path, platform::ifsame(item.packed)});
        }
        const std::vector<platform::outcome> removed = fs.removeeach(requests);
        for (std::size_t at = runs[run]; at < runs[run + 1]; ++at) {
          checked_[unchecked[at]] = removed[at - runs[run]];
        }
      }
    };
    std::vector<std::thread> threads;
    for (unsigned k = 0; k + 1 < removalthreads && unchecked.size() > sidebysidefrom; ++k) {
      try {
        threads.emplace_back(work);
      } catch (const std::system_error&) {
        break;
      }
    }
    work();
    for (std::thread& thread : threads) thread.join();
  }

  // True when the member at `index` of the items checked went; a member
  // that stays is reported, but for an archive that cannot be read back,
  // which is reported once.
  bool remove(std::size_t index, const plannedremoval& item) {
    platform::filesystem& fs = job_.context.fs;
    std::optional<platform::outcome> removed = checked_[index];
    if (removed && *removed == platform::outcome::failed && onlyentrychanged(item)) {
      removed.reset();
    }
    if (!removed) {
      platform::inputfile* const archive = newarchive();
      if (!archive) return false;
      const std::uint64_t offset = job_.archive.tables.filefield(item.file, format::dataoffsetat);
      removed = fs.remove(item.path, platform::ifsamebytes(item.packed, *archive, offset));
    }
    if (*removed == platform::outcome::ok) return true;
    job_.context.problems.deletingfailed(item.path);
    return false;
  }

 private:
  // Threads that remove at once, the caller's among them, and how many
  // members make them worth starting.
  static constexpr unsigned removalthreads = 4;
  static constexpr std::size_t sidebysidefrom = 64;
  // The most members removed together: each is held open until its folder's
  // check, and a folder listed for each run of members.
  static constexpr std::size_t mostinrun = 1024;

  // Where each run of `unchecked` starts, and its end: members next to one
  // another in the same folder, at most `mostinrun` of them.
  static std::vector<std::size_t> folderruns(const std::vector<plannedremoval>& items,
                                             const std::vector<std::size_t>& unchecked) {
    std::vector<std::size_t> starts;
    std::string_view folder;
    for (std::size_t at = 0; at < unchecked.size(); ++at) {
      const std::string_view path = items[unchecked[at]].path;
      const std::string_view holder = path.substr(0, path.find_last_of(platform::separator) + 1);
      if (starts.empty() || holder != folder || at - starts.back() == mostinrun) {
        starts.push_back(at);
        folder = holder;
      }
    }
    starts.push_back(unchecked.size());
    return starts;
  }

  // Whether the member's change time moved while nothing a write changes
  // did: another name of the same file was removed (two members that are
  // hard links of one file), or its rights changed. Its bytes then decide.
  bool onlyentrychanged(const plannedremoval& item) {
    const platform::filestatus now = job_.context.fs.status(item.path);
    return now.result == platform::outcome::ok && now.changed != item.packed.changed &&
           platform::samewrite(item.packed, now);
  }

  bool mustcompare(const plannedremoval& item) {
    if (!archivewindow_) archivewindow_ = job_.context.fs.volume(job_.archivepath).changewindow;
    if (!*archivewindow_) return true;
    const auto [known, added] = windows_.try_emplace(item.packed.id.volume);
    if (added) known->second = job_.context.fs.volume(item.path).changewindow;
    if (!known->second) return true;
    const std::uint64_t window = std::max(*known->second, **archivewindow_);
    return item.packed.changed + window >= job_.started;
  }

  // The new archive, opened at the first comparison; null when what stands
  // at its path cannot be read or is not the file this run wrote.
  platform::inputfile* newarchive() {
    if (!opened_) {
      archive_ = job_.context.fs.openstatus(job_.archivepath);
      opened_ = true;
      if (archive_.status.result != platform::outcome::ok || archive_.status.id != job_.tempid) {
        archive_.file.reset();
      }
      if (!archive_.file) job_.context.problems.readingfailed(job_.archivepath);
    }
    return archive_.file.get();
  }

  packjob& job_;
  // The window of the archive's own file system, whose clock `started` is
  // read from, once asked.
  std::optional<std::optional<std::uint64_t>> archivewindow_;
  // Each volume's window, asked once for the first member on it.
  std::unordered_map<std::uint64_t, std::optional<std::uint64_t>> windows_;
  bool opened_ = false;
  platform::openedfile archive_;
  // How each removal without a comparison ended, by the item's index.
  std::vector<std::optional<platform::outcome>> checked_;
};

// Removes the folder at `path` if it is there; false when a failure was
// reported. `removed` tells whether it went.
bool removeonefolder(rebuildcontext& context, const std::string& path, bool& removed) {
  removed = false;
  const platform::outcome found = context.fs.exists(path);
  if (found == platform::outcome::notfound) return true;
  if (found != platform::outcome::ok) {
    context.problems.readingfailed(path);
    return false;
  }
  const platform::outcome result = removefolder(context, path);
  removed = result == platform::outcome::ok;
  return removed || result == platform::outcome::notfound || result == platform::outcome::notempty;
}

// A folder the removal step tries: one of the archive's own, or one that
// holds such a folder and may be left empty by this run.
struct folderstep {
  std::string name;  // as the tables give it, or cut from such a name
  std::string path;  // without "." parts: the path it is removed by
  bool own;
};

// Removes the archive's folders deepest first, so that a folder goes after
// the folders it held, and then each folder this run emptied of its last
// folder, up to the archive's unpacked folder. A folder that still holds
// anything stays without a word: it may hold files no table lists.
bool removefolders(packjob& job, const std::string& sourcefolder) {
  std::map<std::size_t, std::vector<folderstep>, std::greater<>> bydepth;
  std::set<std::vector<std::string>> known;
  for (const joinedname& folder : job.folders) {
    const std::vector<std::string> parts = tree::folderparts(folder.name);
    if (known.insert(parts).second)
      bydepth[parts.size()].push_back(
          {folder.name, tree::folderpath(sourcefolder, folder.name), true});
  }
  bool removedall = true;
  // A deeper folder only ever adds steps to shallower depths, which come later.
  for (auto& [depth, steps] : bydepth) {
    for (std::size_t index = 0; index < steps.size(); ++index) {
      const folderstep step = steps[index];
      if (!step.own) {
        const placement where = job.context.placeof(step.path);
        if (where == placement::unknown) removedall = false;
        if (where != placement::inside) continue;
      }
      bool removed = false;
      if (!removeonefolder(job.context, step.path, removed)) removedall = false;
      if (!removed) continue;
      const std::optional<std::string> holder = tree::enclosingfoldername(step.name);
      if (!holder || tree::namesunpackedfolder(*holder)) continue;
      if (!known.insert(tree::folderparts(*holder)).second) continue;
      bydepth[depth - 1].push_back({*holder, tree::folderpath(sourcefolder, *holder), false});
    }
  }
  return removedall;
}

// Anything at the folder's name that is not a folder (a file, say, or a link
// that a folder removal leaves in place), a folder that still holds files the
// tables do not list, lies outside the base folder or could not be removed:
// the nested archive must then stay beside it too.
bool removenestedfolder(rebuildcontext& context, const std::string& sourcefolder) {
  const platform::filestatus found = context.fs.status(sourcefolder);
  if (found.result == platform::outcome::notfound) return true;
  if (found.result != platform::outcome::ok) {
    context.problems.readingfailed(sourcefolder);
    return false;
  }
  if (found.kind != platform::entrykind::directory) return false;
  if (context.placeof(sourcefolder) != placement::inside) return false;
  const platform::outcome removed = removefolder(context, sourcefolder);
  if (removed != platform::outcome::ok && removed != platform::outcome::notfound) return false;
  const platform::outcome left = context.fs.exists(sourcefolder);
  if (left == platform::outcome::notfound) return true;
  if (left != platform::outcome::ok) context.problems.readingfailed(sourcefolder);
  return false;
}

// Removes what one rebuilt archive packed and the folders it emptied.
bool removearchivefiles(packjob& job, const std::string& sourcefolder,
                        const std::unordered_set<std::string>& staying) {
  keepfinalremovals(job, staying);
  bool removedall = true;
  memberremover members(job);
  members.checkall(job.removals);
  for (std::size_t index = 0; index < job.removals.size(); ++index) {
    if (!members.remove(index, job.removals[index])) removedall = false;
  }
  return removefolders(job, sourcefolder) && removedall;
}

}  // namespace

bool removeunpacked(rebuildcontext& context, std::vector<rebuiltarchive>& rebuilt) {
  // The nested archives whose folder stays: each stays beside it.
  std::unordered_set<std::string> staying;
  bool removedall = true;
  for (rebuiltarchive& archive : rebuilt) {
    if (!removearchivefiles(*archive.job, archive.sourcefolder, staying)) removedall = false;
    if (archive.depth != 0 && !removenestedfolder(context, archive.sourcefolder)) {
      staying.insert(archive.reachedas);
    }
    // Held until its removals are done, and no longer: its parent removes
    // its file next, which Windows removes only once nothing holds it open.
    archive.job.reset();
    archive.archive.reset();
  }
  return removedall;
}

}  // namespace velkor::repack
