#include "cli/onepath.h"

#include <string_view>

#include "tree/tree.h"

namespace velkor::cli {

namespace {

// The name unpacking gives an archive's tree, after the archive's own, as
// it names a nested archive's: no game folder is so named.
constexpr std::string_view folderending = "_folder";

bool lookupfailed(platform::outcome found) {
  return found != platform::outcome::ok && found != platform::outcome::notfound;
}

onepath unreadable(const std::string& path) {
  return {.what = onepath::meaning::unreadable, .archive = {}, .folder = {}, .failed = path};
}

std::string withouttrailingseparators(std::string path) {
  while (path.size() > 1 && tree::splitlast(path).second.empty()) path.pop_back();
  return path;
}

// A file: unpacked into its folder, or, where that is there, its status.
onepath readarchive(platform::filesystem& fs, const std::string& archive) {
  const std::string folder = archive + std::string(folderending);
  const platform::outcome beside = fs.exists(folder);
  if (lookupfailed(beside)) return unreadable(folder);
  const auto what =
      beside == platform::outcome::ok ? onepath::meaning::status : onepath::meaning::unpack;
  return {.what = what, .archive = archive, .folder = folder, .failed = {}};
}

// A folder: packed into the archive its name is made from, where that is a file.
onepath readfolder(platform::filesystem& fs, const std::string& folder) {
  const std::string name = tree::splitlast(folder).second;
  if (name.size() <= folderending.size() || !name.ends_with(folderending)) return {};
  const std::string archive = folder.substr(0, folder.size() - folderending.size());
  const platform::filestatus found = fs.status(archive);
  if (lookupfailed(found.result)) return unreadable(archive);
  if (found.result != platform::outcome::ok || found.kind != platform::entrykind::file) return {};
  return {.what = onepath::meaning::rebuild, .archive = archive, .folder = folder, .failed = {}};
}

}  // namespace

onepath readonepath(platform::filesystem& fs, const std::string& path) {
  const std::string given = withouttrailingseparators(path);
  const platform::filestatus found = fs.status(given);
  if (lookupfailed(found.result)) return unreadable(given);
  if (found.result != platform::outcome::ok) return {};
  if (found.kind == platform::entrykind::file) return readarchive(fs, given);
  if (found.kind == platform::entrykind::directory) return readfolder(fs, given);
  return {};
}

}  // namespace velkor::cli
