/*
 * Walks each mod folder depth first and gathers its files into one modindex. Listing a folder
 * hands each name to entry, which either records a file or lists the subfolder in turn; the first
 * unreadable one ends the whole indexing. The index refers to files by position in its vector, so
 * entries are only appended here.
 */
#include "repack/modfiles.h"

#include <algorithm>

#include "tree/tree.h"

namespace velkor::repack {

namespace {

struct modlister {
  platform::filesystem& fs;
  report& problems;
  modindex& index;
  std::size_t mod;
  // Ids of the folders entered in this mod, its root included: a folder reached again by another
  // path is skipped, so a loop ends.
  std::vector<platform::fileid> seen{};

  // False, with its line, when the folder or an entry cannot be read.
  bool list(const std::string& folder, const std::vector<std::string>& parts) {
    std::optional<std::vector<std::string>> names = fs.openfolder(folder)->list();
    if (!names) {
      problems.readingfailed(folder);
      return false;
    }
    // Sorted, so that lines about a mod come in the same order everywhere.
    std::sort(names->begin(), names->end());
    for (const std::string& name : *names) {
      // A fresh copy for each name, since entry moves the parts away when it records a file.
      std::vector<std::string> below = parts;
      below.push_back(name);
      if (!entry(tree::joinpath(folder, name), below)) return false;
    }
    return true;
  }

  bool entry(const std::string& path, std::vector<std::string>& parts) {
    const platform::filestatus found = fs.status(path);
    // Gone since the listing: nothing there to apply.
    if (found.result == platform::outcome::notfound) return true;
    if (found.result != platform::outcome::ok) {
      problems.readingfailed(path);
      return false;
    }
    if (found.kind == platform::entrykind::directory) {
      if (std::find(seen.begin(), seen.end(), found.id) != seen.end()) return true;
      seen.push_back(found.id);
      return list(path, parts);
    }
    if (found.kind != platform::entrykind::file) return true;
    std::string key = tree::pathkey(parts);
    // Taken before the append, so the size is the new file's position: with 3 files recorded, it
    // is 3.
    index.bykey[key].push_back(index.files.size());
    index.files.push_back({mod, path, std::move(parts), std::move(key), found});
    return true;
  }
};

}  // namespace

// Positions come out in mod order, so the last is the winning mod's. With holders in mods 0 and 2,
// `from` 1 leaves only mod 2's.
std::vector<std::size_t> modindex::holding(const std::string& key, std::size_t from) const {
  std::vector<std::size_t> found;
  const auto at = bykey.find(key);
  if (at == bykey.end()) return found;
  for (const std::size_t file : at->second) {
    if (files[file].mod >= from) found.push_back(file);
  }
  return found;
}

std::optional<modindex> indexmods(platform::filesystem& fs, report& problems,
                                  const std::vector<std::string>& mods) {
  modindex index;
  index.mods = mods;
  for (std::size_t mod = 0; mod < mods.size(); ++mod) {
    const platform::filestatus folder = fs.status(mods[mod]);
    if (folder.result != platform::outcome::ok) {
      problems.readingfailed(mods[mod]);
      return std::nullopt;
    }
    modlister lister{fs, problems, index, mod, {folder.id}};
    if (!lister.list(mods[mod], {})) return std::nullopt;
  }
  return index;
}

}  // namespace velkor::repack
