// The names one listing of a folder held, to tell that a name is not there
// without asking the file system, which under Wine, say, scans the whole
// folder for every name that is missing. Plain string work, no system header:
// it is built and tested on every platform.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace velkor::platform {

class foldernames {
 public:
  // One entry of the listing, every character outside ASCII as one or more
  // bytes from 0x80 up (UTF-8 does that already).
  void add(std::string_view entry);

  // False only when no entry could be `name` on a file system that ignores
  // case, and folds or normalises characters outside ASCII in any way: then
  // the name is surely not there. True when an entry might be `name` (a
  // lookup of the exact name must tell), and for a name the listing cannot
  // speak for: one with a character outside ASCII, one with a separator in
  // it, or one that ends in a dot or a space, which Windows drops.
  bool mightcontain(std::string_view name) const;

 private:
  // Entries all in ASCII, in lower case.
  std::unordered_set<std::string> ascii_;
  // The others, by the ASCII they end with, to the ASCII they start with,
  // both in lower case: folding changes no ASCII character into another, nor
  // moves one, so only a name that starts and ends alike could be one of them.
  std::unordered_multimap<std::string, std::string> others_;
};

}  // namespace velkor::platform
