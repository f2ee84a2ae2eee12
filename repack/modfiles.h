// The files of the mod folders an apply is given, each under the key of the
// member path it stands for: a mod holds a file only where --unpack would
// write the member it replaces.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/filesystem.h"
#include "report/report.h"

namespace velkor::repack {

struct modfile {
  std::size_t mod = 0;  // its mod folder's place on the command line, from 0
  std::string path;     // as the system names it
  // Its parts below the mod folder, outermost first, and their key
  // (tree::pathkey).
  std::vector<std::string> parts;
  std::string key;
  platform::filestatus status;
  // Whether a member takes it, or a later mod's whole nested archive takes
  // its place: a file neither befalls names no member, and is refused.
  bool used = false;
};

struct modindex {
  std::vector<std::string> mods;
  std::vector<modfile> files;
  // The files at each key, in the order of their mods.
  std::unordered_map<std::string, std::vector<std::size_t>> bykey;

  // The files at `key` of mods `from` and later, in mod order.
  std::vector<std::size_t> holding(const std::string& key, std::size_t from) const;
};

// Lists every file below each mod folder, links followed (a folder reached
// twice is listed once). Nothing, with its line, when a folder or file
// cannot be read.
std::optional<modindex> indexmods(platform::filesystem& fs, report& problems,
                                  const std::vector<std::string>& mods);

}  // namespace velkor::repack
