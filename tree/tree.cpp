#include "tree/tree.h"

#include "platform/encoding.h"
#include "platform/filesystem.h"

namespace velkor::tree {

std::string joinpath(const std::string& left, const std::string& right) {
  return left + platform::separator + right;
}

joinedname joinname(const std::string& folder, const std::string& name) {
  const platform::archivename readable = platform::namefromarchive(name);
  return {readable.readable, readable.text, joinpath(folder, readable.text)};
}

placement placeunder(const std::string& base, const std::string& resolved) {
  if (base.empty() || !resolved.starts_with(base)) return placement::outside;
  if (resolved.size() == base.size()) return placement::base;
  // The root ends in a separator already; any other base is followed by one.
  const bool under =
      base.back() == platform::separator || resolved[base.size()] == platform::separator;
  return under ? placement::inside : placement::outside;
}

}  // namespace velkor::tree
