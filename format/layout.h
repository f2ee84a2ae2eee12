// Where things lie in a .par archive. All numeric fields are 4-byte
// big-endian unsigned values; all offsets count from the start of the file.
#pragma once

#include <cstdint>

namespace velkor::format {

inline constexpr std::uint32_t headersize = 32;
inline constexpr std::uint32_t numberoffoldersat = 16;
inline constexpr std::uint32_t foldersoffsetat = 20;
inline constexpr std::uint32_t numberoffilesat = 24;
inline constexpr std::uint32_t filesoffsetat = 28;

// The name table starts right after the header whatever the table offsets
// say: slot k holds folder k for k below the folder count, then the files.
inline constexpr std::uint32_t namesat = 32;
inline constexpr std::uint32_t nameslotsize = 64;

inline constexpr std::uint32_t recordsize = 32;
inline constexpr std::uint32_t localcountat = 8;
inline constexpr std::uint32_t localindexat = 12;

// File record fields. A rebuild writes the first four and leaves the rest.
// Not zero when the member's stored bytes are compressed: a rebuild that
// keeps those bytes keeps the flag, and clears it for plain bytes.
inline constexpr std::uint32_t compressedat = 0;
// The member's size in bytes.
inline constexpr std::uint32_t sizeat = 4;
// How many bytes its data takes in the archive: the length a record carried
// from the old archive copies. After a rebuild it equals the size; in
// archives written by other tools it may not.
inline constexpr std::uint32_t storedsizeat = 8;
inline constexpr std::uint32_t dataoffsetat = 12;

inline constexpr std::uint32_t alignment = 2048;

// Rounds up to the next multiple of 2048; multiples, 0 included, stay. Done in
// 64 bits so that a value near 4 GiB cannot wrap to 0 unnoticed.
constexpr std::uint64_t roundup(std::uint64_t value) {
  return (value + (alignment - 1)) / alignment * alignment;
}

}  // namespace velkor::format
