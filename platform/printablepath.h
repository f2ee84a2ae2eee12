// A path in the form it is printed: a name from an archive may hold bytes a
// terminal would act on, and those must reach the user as text.
#pragma once

#include <string>
#include <string_view>

namespace velkor::platform {

// `path` with every byte below 0x20 and 0x7F written as "\xHH" (two upper-case
// hex digits), and the C1 controls U+0080 to U+009F, whose UTF-8 forms are
// C2 80 to C2 9F, as "\u00HH" where `utf8only` says the path is UTF-8, as
// "\xC2\xHH" otherwise; the bidirectional controls U+202A to U+202E and
// U+2066 to U+2069 alike, as "\uHHHH" or their three bytes. Valid UTF-8 stays as it is. A byte outside it is
// written as "\xHH" where `utf8only`, and otherwise where it is 0x80 to 0x9F,
// which an 8-bit terminal takes for a C1 control; 0xA0 and up then stay.
std::string escapedpath(std::string_view path, bool utf8only);

// The same as this system prints paths: on Windows, where paths are UTF-8
// inside, with `utf8only`; on POSIX the other bytes pass as they are, in
// whatever encoding the names were made.
inline std::string printablepath(std::string_view path) {
#ifdef _WIN32
  return escapedpath(path, true);
#else
  return escapedpath(path, false);
#endif
}

}  // namespace velkor::platform
