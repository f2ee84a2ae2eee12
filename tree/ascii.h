// Letters in one case, ASCII alone, as the archive's names and the file
// systems that ignore case compare them: plain string work, free of every
// other part of the tool, for every part that compares names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velkor::tree {

inline char asciilower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string asciilowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = asciilower(c);
  return lowered;
}

inline bool sameignoringasciicase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (asciilower(a[k]) != asciilower(b[k])) return false;
  }
  return true;
}

}  // namespace velkor::tree
