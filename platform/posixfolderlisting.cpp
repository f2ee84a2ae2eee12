/*
 * Lists the entry names of one folder, in the order the system yields them, as a whole list or
 * nullopt, never a partial one.
 */
#include <dirent.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "platform/folderlisting.h"

namespace velkor::platform {

namespace {
struct listingcloser {
  void operator()(DIR* listing) const { ::closedir(listing); }
};
}  // namespace

std::optional<std::vector<std::string>> listfolder(const std::string& path) {
  const std::unique_ptr<DIR, listingcloser> listing(::opendir(path.c_str()));
  if (!listing) return std::nullopt;
  std::vector<std::string> names;
  for (;;) {
    // A null from readdir means the end or a failure; only errno, cleared before each call, tells
    // them apart after the loop.
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) return std::nullopt;
  return names;
}

}  // namespace velkor::platform
