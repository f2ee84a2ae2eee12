// Whether a file on disk holds exactly some bytes of another open file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/filesystem.h"

namespace velkor::platform {

enum class comparison {
  same,
  different,      // other bytes, another length, or no regular file at all
  filefailed,     // the file at the path could not be opened or read
  againstfailed,  // the bytes compared against could not be read
};

// Compares the file at `path` with `length` bytes of `against` from
// `offset`, through a bounded buffer.
comparison comparefile(filesystem& fs, const std::string& path, inputfile& against,
                       std::uint64_t offset, std::uint64_t length);

// The same for two open files.
comparison comparebytes(inputfile& file, std::uint64_t fileoffset, inputfile& against,
                        std::uint64_t offset, std::uint64_t length);

// The same through the caller's buffers, `mine` for `file` and `theirs` for
// `against`, a piece of the smaller one's size at a time, up to the first
// difference: for a caller that keeps its own for a whole run. Neither is
// empty where `length` is not 0.
comparison comparebytes(inputfile& file, std::uint64_t fileoffset, inputfile& against,
                        std::uint64_t offset, std::uint64_t length, std::span<std::uint8_t> mine,
                        std::span<std::uint8_t> theirs);

}  // namespace velkor::platform
