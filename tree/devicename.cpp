/*
 * Tests a name by its stem, the text before the first dot less trailing blanks. The stem is
 * compared whole with the fixed names, then as a three-letter port prefix and a digit. Only ASCII
 * letters are folded, whatever the locale.
 */
#include "tree/devicename.h"

#include <array>

namespace velkor::tree {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameignoringcase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (lower(a[k]) != lower(b[k])) return false;
  }
  return true;
}

// A digit Windows numbers a port with: 0 to 9, or ¹, ² or ³ in UTF-8.
bool portdigit(std::string_view digit) {
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace

bool namesdevice(std::string_view part) {
  // "nul.tar.gz" leaves "nul", and "con .txt" leaves "con" once the blank is dropped.
  std::string_view stem = part.substr(0, part.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  constexpr std::array<std::string_view, 6> plain = {"con", "prn",    "aux",
                                                     "nul", "conin$", "conout$"};
  for (const std::string_view device : plain) {
    if (sameignoringcase(stem, device)) return true;
  }
  // "com1" leaves "1" for portdigit, while "com10" leaves "10", which is refused.
  if (stem.size() < 4) return false;
  const std::string_view port = stem.substr(0, 3);
  return (sameignoringcase(port, "com") || sameignoringcase(port, "lpt")) &&
         portdigit(stem.substr(3));
}

}  // namespace velkor::tree
