/*
 * Converts integers to and from big-endian fields by shifting, so the host's byte order never
 * matters, and cuts name slots into strings.
 */
#include "format/codec.h"

namespace velkor::format {

std::uint32_t readfield(const std::uint8_t* input) {
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < fieldsize; ++k) value = (value << 8) | input[k];
  return value;
}

std::array<std::uint8_t, fieldsize> fieldbytes(std::uint32_t value) {
  std::array<std::uint8_t, fieldsize> bytes{};
  for (std::size_t k = fieldsize; k > 0; --k) {
    bytes[k - 1] = static_cast<std::uint8_t>(value & 0xFF);
    value >>= 8;
  }
  return bytes;
}

std::string tostring(const std::uint8_t* name, std::size_t size) {
  std::string text;
  // Testing k + 1 < size, not k < size - 1, keeps a size of 0 from wrapping.
  for (std::size_t k = 0; k + 1 < size && name[k] != 0; ++k) {
    text.push_back(static_cast<char>(name[k]));
  }
  return text;
}

}  // namespace velkor::format
