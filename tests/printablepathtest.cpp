// How a path is printed: control characters, C1 and bidirectional ones
// included, as text on
// every system (on POSIX also a lone byte 0x80 to 0x9F, which an 8-bit
// terminal takes for a C1 control), and on Windows, where paths are UTF-8
// inside, anything that is not UTF-8 as text too.
#include <gtest/gtest.h>

#include "platform/printablepath.h"

namespace velkor::platform {
namespace {

TEST(PrintablePath, ControlCharactersAndBrokenUtf8BecomeEscapes) {
  struct {
    const char* what;
    std::string path;
    std::string bytespassed;  // as POSIX prints it
    std::string utf8only;     // as Windows prints it
  } cases[] = {
      {"plain", "C:\\game\\data.par", "C:\\game\\data.par", "C:\\game\\data.par"},
      {"escape sequence", "f/\x1b[31mred", "f/\\x1B[31mred", "f/\\x1B[31mred"},
      {"every control", std::string("\x01\t\n\r\x1f\x7f", 6), "\\x01\\x09\\x0A\\x0D\\x1F\\x7F",
       "\\x01\\x09\\x0A\\x0D\\x1F\\x7F"},
      {"zero byte", std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
      {"space and tilde stay", " ~", " ~", " ~"},
      {"UTF-8", "копия/データ/\xF0\x9F\x98\x80", "копия/データ/\xF0\x9F\x98\x80",
       "копия/データ/\xF0\x9F\x98\x80"},
      {"a code page's byte", "caf\xE9", "caf\xE9", "caf\\xE9"},
      {"cut short", "a\xE3\x83", "a\xE3\\x83", "a\\xE3\\x83"},
      {"lone continuation", "\x80x", "\\x80x", "\\x80x"},
      {"overlong", "\xC0\xAF", "\xC0\xAF", "\\xC0\\xAF"},
      {"surrogate", "\xED\xA0\x80", "\xED\xA0\\x80", "\\xED\\xA0\\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\xF4\\x90\\x80\\x80", "\\xF4\\x90\\x80\\x80"},
      {"highest", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      // The C1 controls, U+0080 to U+009F: as characters where a path is
      // UTF-8, as their two bytes where it may be in any encoding.
      {"C1 first", "a\xC2\x80", "a\\xC2\\x80", "a\\u0080"},
      {"C1 last", "\xC2\x9F", "\\xC2\\x9F", "\\u009F"},
      {"C1 command",
       "f/\xC2\x9D"
       "0;owned\x07",
       "f/\\xC2\\x9D"
       "0;owned\\x07",
       "f/\\u009D"
       "0;owned\\x07"},
      {"no-break space stays", "a\xC2\xA0", "a\xC2\xA0", "a\xC2\xA0"},
      {"C2 before a control", "\xC2\x7F", "\xC2\\x7F", "\\xC2\\x7F"},
      {"C2 twice", "\xC2\xC2\x9B", "\xC2\\xC2\\x9B", "\\xC2\\u009B"},
      // A byte 0x80 to 0x9F outside a valid UTF-8 sequence is a C1 control
      // to an 8-bit terminal (0x9B starts a control sequence); one inside a
      // valid sequence is part of a character and stays.
      {"lone C1 byte", "f/\x9BH", "f/\\x9BH", "f/\\x9BH"},
      {"every lone C1 byte", "\x80\x9F\x90", "\\x80\\x9F\\x90", "\\x80\\x9F\\x90"},
      {"a code page's C1 byte", "caf\xE9\x9B", "caf\xE9\\x9B", "caf\\xE9\\x9B"},
      {"continuation bytes of a character stay", "\xE3\x83\x87\xD0\x9F", "\xE3\x83\x87\xD0\x9F",
       "\xE3\x83\x87\xD0\x9F"},
      {"A0 and above stay", "\xA0\xFF", "\xA0\xFF", "\\xA0\\xFF"},
      {"cut after C2", "a\xC2", "a\xC2", "a\\xC2"},
      // The bidirectional controls, U+202A to U+202E and U+2066 to U+2069,
      // reorder how the rest of a line reads: "txt.exe" shown as "exe.txt".
      {"right-to-left override", "f/\xE2\x80\xAEtxt.exe", "f/\\xE2\\x80\\xAEtxt.exe",
       "f/\\u202Etxt.exe"},
      {"embeddings and overrides", "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD",
       "\\xE2\\x80\\xAA\\xE2\\x80\\xAB\\xE2\\x80\\xAC\\xE2\\x80\\xAD",
       "\\u202A\\u202B\\u202C\\u202D"},
      {"isolates", "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
       "\\xE2\\x81\\xA6\\xE2\\x81\\xA7\\xE2\\x81\\xA8\\xE2\\x81\\xA9",
       "\\u2066\\u2067\\u2068\\u2069"},
      // Their neighbours are characters like any other.
      {"beside the bidirectional controls", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
       "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
       "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapedpath(c.path, false), c.bytespassed) << c.what;
    EXPECT_EQ(escapedpath(c.path, true), c.utf8only) << c.what;
  }
}

}  // namespace
}  // namespace velkor::platform
