// The field codec: every number and every name of an archive passes here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velkor::format {

// Every numeric field is 4 bytes, most significant first.
inline constexpr std::size_t fieldsize = 4;

// The field whose first byte is at `input`.
std::uint32_t readfield(const std::uint8_t* input);

// `value` as a field's bytes.
std::array<std::uint8_t, fieldsize> fieldbytes(std::uint32_t value);

// The bytes of `name` up to the first zero byte, at most `size` - 1 of them.
std::string tostring(const std::uint8_t* name, std::size_t size);

}  // namespace velkor::format
