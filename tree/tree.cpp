#include "tree/tree.h"

#include <algorithm>
#include <string_view>

#include "platform/encoding.h"
#include "platform/filesystem.h"
#include "tree/ascii.h"
#include "tree/parts.h"

namespace velkor::tree {

std::string joinpath(const std::string& left, const std::string& right) {
  std::string joined = left + platform::separator + right;
  if (platform::separator != '/') {
    std::replace(joined.begin() + static_cast<std::ptrdiff_t>(left.size()), joined.end(), '/',
                 platform::separator);
  }
  return joined;
}

joinedname joinname(const std::string& folder, const std::string& name) {
  const platform::archivename readable = platform::namefromarchive(name);
  return {readable.readable, readable.text, joinpath(folder, readable.text)};
}

bool isfolderpart(std::string_view part) { return !part.empty() && part != "."; }

namespace {

// What separates the folders of a path as the system reads it: "\" is a
// character of a name on POSIX.
const std::string systemseparators = platform::separator == '/' ? "/" : "/\\";

// The parts of `name` between any of `separators` that go down a folder.
std::vector<std::string> partsof(const std::string& name, std::string_view separators) {
  std::vector<std::string> parts;
  eachpart(name, separators, [&](std::string_view part) {
    if (isfolderpart(part)) parts.emplace_back(part);
  });
  return parts;
}

}  // namespace

std::pair<std::string, std::string> splitlast(const std::string& path) {
  const std::size_t cut = path.find_last_of(systemseparators);
  if (cut == std::string::npos) return {"", path};
  // The root keeps its separator.
  return {path.substr(0, cut == 0 ? 1 : cut), path.substr(cut + 1)};
}

std::vector<std::string> folderparts(const std::string& name) {
  return partsof(name, systemseparators);
}

std::string memberkey(const std::string& foldername, const std::string& filename) {
  std::vector<std::string> parts = folderparts(foldername);
  for (std::string& part : folderparts(filename)) parts.push_back(std::move(part));
  return pathkey(parts);
}

std::string pathkey(const std::vector<std::string>& parts) {
  std::string key;
  for (const std::string& part : parts) {
    if (!key.empty()) key += '/';
    key += part;
  }
  if (platform::separator != '/') key = asciilowered(key);
  return key;
}

std::string folderpath(const std::string& base, const std::string& name) {
  std::string path = base;
  for (const std::string& part : folderparts(name)) path = joinpath(path, part);
  return path;
}

// Either separator, on every system: a "." record is the root folder of
// archives written on any system, and keeping a folder is never a loss.
bool namesunpackedfolder(const std::string& name) { return partsof(name, eitherseparator).empty(); }

std::optional<std::string> enclosingfoldername(const std::string& name) {
  // From the end, part by part, to the last one that goes down a folder.
  std::size_t end = name.size();
  while (true) {
    const std::size_t cut =
        end == 0 ? std::string::npos : name.find_last_of(systemseparators, end - 1);
    const std::size_t start = cut == std::string::npos ? 0 : cut + 1;
    if (isfolderpart(std::string_view(name).substr(start, end - start))) {
      return cut == std::string::npos ? std::string(".") : name.substr(0, cut);
    }
    if (cut == std::string::npos) return std::nullopt;
    end = cut;
  }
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
