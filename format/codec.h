// The field codec: every number and every name of an archive passes here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velkor::format {

inline constexpr int littleendian = 1;
inline constexpr int bigendian = 2;

// Decodes `type` (2 or 4) bytes at `input`; `endian` 1 takes the least
// significant byte first, 2 the most significant. Other widths or orders
// decode to 0.
std::uint32_t makedata(const std::uint8_t* input, int type, int endian);

// Encodes `input` in `type` (2 or 4) bytes, most significant first; for 2 only
// the low 16 bits. Other widths give an empty array.
std::vector<std::uint8_t> getdata(std::uint32_t input, int type);

// The bytes of `name` up to the first zero byte, at most `size` - 1 of them.
std::string tostring(const std::uint8_t* name, std::size_t size);

}  // namespace velkor::format
