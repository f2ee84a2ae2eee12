#include "format/codec.h"

namespace velkor::format {

std::uint32_t makedata(const std::uint8_t* input, int type, int endian) {
  if ((type != 2 && type != 4) || (endian != littleendian && endian != bigendian)) return 0;
  std::uint32_t value = 0;
  for (int k = 0; k < type; ++k) {
    const int from = endian == bigendian ? k : type - 1 - k;
    value = (value << 8) | input[from];
  }
  return value;
}

std::vector<std::uint8_t> getdata(std::uint32_t input, int type) {
  if (type != 2 && type != 4) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(type));
  for (int k = type - 1; k >= 0; --k) {
    bytes[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(input & 0xFF);
    input >>= 8;
  }
  return bytes;
}

std::string tostring(const std::uint8_t* name, std::size_t size) {
  std::string text;
  for (std::size_t k = 0; k + 1 < size && name[k] != 0; ++k) {
    text.push_back(static_cast<char>(name[k]));
  }
  return text;
}

}  // namespace velkor::format
