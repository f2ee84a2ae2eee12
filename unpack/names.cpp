/*
 * Tests archive names part by part for what Windows can hold, and builds the keys by which paths
 * are compared. Both split at either separator, whatever system this runs on.
 */
#include "unpack/names.h"

#include "tree/ascii.h"
#include "tree/devicename.h"
#include "tree/parts.h"
#include "tree/tree.h"

namespace velkor::unpack {

bool holdablepart(std::string_view part) {
  if (part.empty() || part.back() == '.' || part.back() == ' ') return false;
  for (const char c : part) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be -61 there and pass
    // for a control character.
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos) return false;
  }
  return !tree::namesdevice(part);
}

bool holdablename(std::string_view name, bool folder) {
  bool holdable = true;
  tree::eachpart(name, tree::eitherseparator, [&](std::string_view part) {
    // A folder's "." and empty parts go down no folder ("./" is the base
    // folder, "sub/./" is "sub"), as the rebuild reads them.
    if (folder && !tree::isfolderpart(part)) return;
    holdable = holdable && holdablepart(part);
  });
  return holdable;
}

// Folder "./models\trees/" with name "oak.x" gives "models/trees/oak.x".
std::string relativekey(std::string_view folder, std::string_view name) {
  std::string key;
  const auto add = [&](std::string_view part) {
    if (!tree::isfolderpart(part)) return;
    if (!key.empty()) key += '/';
    key += part;
  };
  tree::eachpart(folder, tree::eitherseparator, add);
  tree::eachpart(name, tree::eitherseparator, add);
  return key;
}

std::string foldcase(std::string_view key) { return tree::asciilowered(key); }

}  // namespace velkor::unpack
