// Plain string work, no system header: built and tested on every platform.
#include "platform/printablepath.h"

#include <cstdint>

namespace velkor::platform {

namespace {

bool iscontinuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at the start of `text`, or 0: no
// overlong forms, no surrogates, nothing past U+10FFFF.
std::size_t utf8length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint8_t low = 0x80;  // the range of the second byte, narrower after some leads
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!iscontinuation(byte(i))) return 0;
  }
  return length;
}

void appendhex(std::string& out, std::uint8_t byte) {
  const char* digits = "0123456789ABCDEF";
  out += digits[byte >> 4];
  out += digits[byte & 0x0F];
}

void appendescaped(std::string& out, std::uint8_t byte) {
  out += "\\x";
  appendhex(out, byte);
}

// The second byte of U+0080 to U+009F in UTF-8 (C2 80 to C2 9F), or 0: the
// C1 controls, which terminals that honour them act on (U+009B starts a
// control sequence, U+009D an operating system command).
std::uint8_t c1control(std::string_view text) {
  if (text.size() < 2 || static_cast<std::uint8_t>(text[0]) != 0xC2) return 0;
  const auto second = static_cast<std::uint8_t>(text[1]);
  return second >= 0x80 && second <= 0x9F ? second : 0;
}

// The code point of the bidirectional control whose UTF-8 form starts
// `text`, or 0: U+202A to U+202E (E2 80 AA to AE) and U+2066 to U+2069
// (E2 81 A6 to A9) reorder how the rest of a line reads, so that a name can
// show another than it is.
unsigned bidicontrol(std::string_view text) {
  if (text.size() < 3 || static_cast<std::uint8_t>(text[0]) != 0xE2) return 0;
  const auto second = static_cast<std::uint8_t>(text[1]);
  const auto third = static_cast<std::uint8_t>(text[2]);
  if (second == 0x80 && third >= 0xAA && third <= 0xAE) return 0x2000u + third - 0x80u;
  if (second == 0x81 && third >= 0xA6 && third <= 0xA9) return 0x2040u + third - 0x80u;
  return 0;
}

}  // namespace

std::string escapedpath(std::string_view path, bool utf8only) {
  std::string out;
  out.reserve(path.size());
  std::size_t i = 0;
  while (i < path.size()) {
    const auto byte = static_cast<std::uint8_t>(path[i]);
    if (byte < 0x20 || byte == 0x7F) {
      appendescaped(out, byte);
      ++i;
    } else if (const std::uint8_t c1 = c1control(path.substr(i)); c1 != 0) {
      if (utf8only) {
        out += "\\u00";
        appendhex(out, c1);
      } else {
        appendescaped(out, byte);
        appendescaped(out, c1);
      }
      i += 2;
    } else if (const unsigned bidi = bidicontrol(path.substr(i)); bidi != 0) {
      if (utf8only) {
        out += "\\u";
        appendhex(out, static_cast<std::uint8_t>(bidi >> 8));
        appendhex(out, static_cast<std::uint8_t>(bidi & 0xFF));
      } else {
        for (std::size_t k = 0; k < 3; ++k)
          appendescaped(out, static_cast<std::uint8_t>(path[i + k]));
      }
      i += 3;
    } else if (byte < 0x80) {
      out += path[i];
      ++i;
    } else if (const std::size_t length = utf8length(path.substr(i)); length != 0) {
      out.append(path.substr(i, length));
      i += length;
    } else {
      // Outside valid UTF-8 a byte 0x80 to 0x9F is a C1 control to an 8-bit
      // terminal (0x9B starts a control sequence); a code page's letters,
      // 0xA0 and up, pass where names may be in any encoding.
      if (utf8only || byte <= 0x9F) {
        appendescaped(out, byte);
      } else {
        out += path[i];
      }
      ++i;
    }
  }
  return out;
}

}  // namespace velkor::platform
