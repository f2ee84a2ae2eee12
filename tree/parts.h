// A name's parts between its separators: plain string work, free of every
// other part of the tool, for every part that splits a name.
#pragma once

#include <cstddef>
#include <string_view>

namespace velkor::tree {

// Both separators, as an archive's names are read wherever it was written.
inline constexpr std::string_view eitherseparator = "/\\";

// Calls `onpart` with each part of `name` between any of `separators`, first
// to last, the empty ones too: "a//b/" has "a", "", "b" and "", and "" has
// one, empty.
template <class visit>
void eachpart(std::string_view name, std::string_view separators, visit&& onpart) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t cut = name.find_first_of(separators, start);
    if (cut == std::string_view::npos) {
      onpart(name.substr(start));
      return;
    }
    onpart(name.substr(start, cut - start));
    start = cut + 1;
  }
}

}  // namespace velkor::tree
