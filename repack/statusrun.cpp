/*
 * Reports the files below one folder that neither the archive's named ids nor the run's own ids
 * cover. `under` sets the root, then `walk` and `entry` call each other down the tree. Files are
 * matched by id, not path. A failed read is reported and ends only that branch.
 */
#include "repack/statusrun.h"

#include <algorithm>
#include <optional>

namespace velkor::repack {

void unnamedfiles::under(const std::string& folder) {
  const platform::filestatus found = run_.context.fs.status(folder);
  if (found.result == platform::outcome::notfound) return;
  if (found.result != platform::outcome::ok) return run_.readingfailed(folder);
  const platform::resolvedpath root = run_.context.fs.resolvefolder(folder);
  if (root.result != platform::outcome::ok) return run_.readingfailed(folder);
  root_ = root.path;
  // Entered first, so a link leading back here is not walked again.
  seen_.insert(found.id);
  run_.context.progress.lookingthrough(folder);
  walk(folder);
}

void unnamedfiles::walk(const std::string& folder) {
  std::optional<std::vector<std::string>> names = run_.context.fs.openfolder(folder)->list();
  if (!names) return run_.readingfailed(folder);
  // Sorted per folder: all of folder "a" is printed before file "a.txt".
  std::sort(names->begin(), names->end());
  for (const std::string& name : *names) entry(tree::joinpath(folder, name));
}

void unnamedfiles::entry(const std::string& path) {
  run_.context.progress.entrylooked();
  const platform::filestatus found = run_.context.fs.status(path);
  // Gone since the listing: nothing there to pack.
  if (found.result == platform::outcome::notfound || unlooked_.contains(path)) return;
  if (found.result != platform::outcome::ok) return run_.readingfailed(path);
  if (found.kind == platform::entrykind::file) {
    if (!named_.contains(found.id) && !run_.ownfiles.contains(found.id)) {
      run_.lines.notpacked(path);
    }
    return;
  }
  // A folder reached twice through links is listed once.
  if (found.kind != platform::entrykind::directory || run_.nestedfolders.contains(found.id) ||
      !seen_.insert(found.id).second || !inside(path)) {
    // The id is recorded before `inside` runs, so a folder that cannot be resolved is reported
    // once, however many links reach it.
    return;
  }
  walk(path);
}

bool unnamedfiles::inside(const std::string& folder) {
  const platform::resolvedpath resolved = run_.context.fs.resolvefolder(folder);
  if (resolved.result == platform::outcome::notfound) return false;
  if (resolved.result != platform::outcome::ok) {
    run_.readingfailed(folder);
    return false;
  }
  // Both paths are resolved, so `under` must set `root_` before walking.
  return tree::placeunder(root_, resolved.path) == placement::inside;
}

}  // namespace velkor::repack
