/*
 * Judges a name by spelling alone: what precedes the first dot, less trailing blanks, must equal a
 * fixed device name or be a port prefix plus one digit.
 */
#include "tree/devicename.h"

#include <array>

#include "tree/ascii.h"

namespace velkor::tree {

namespace {

// A digit Windows numbers a port with: 0 to 9, or ¹, ² or ³ in UTF-8.
bool portdigit(std::string_view digit) {
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace

bool namesdevice(std::string_view part) {
  // Without a dot, find gives npos and the whole part stays; "nul .tar.gz" is cut to "nul ", then
  // "nul".
  std::string_view stem = part.substr(0, part.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  constexpr std::array<std::string_view, 6> plain = {"con", "prn",    "aux",
                                                     "nul", "conin$", "conout$"};
  for (const std::string_view device : plain) {
    if (sameignoringasciicase(stem, device)) return true;
  }
  if (stem.size() < 4) return false;
  const std::string_view port = stem.substr(0, 3);
  // Everything after the prefix must be the digit, so "com10" passes "10" and is no device.
  return (sameignoringasciicase(port, "com") || sameignoringasciicase(port, "lpt")) &&
         portdigit(stem.substr(3));
}

}  // namespace velkor::tree
