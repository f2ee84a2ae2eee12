// Whether a file on disk holds exactly some bytes of another open file.
#pragma once

#include <cstdint>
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

}  // namespace velkor::platform
