// The archive as unpacking reads it: members lie one after another in it, and
// most are small, so one read of a window ahead serves many of them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/filesystem.h"

namespace velkor::unpack {

class readahead final : public platform::inputfile {
 public:
  // `length`: the archive's, so that no window reaches past its end.
  readahead(platform::inputfile& archive, std::uint64_t length)
      : archive_(archive), length_(length) {}
  bool readexact(std::uint64_t offset, std::span<std::uint8_t> into) override;

  // Reads no larger than this go through the window.
  static constexpr std::size_t smallread = 64 * 1024;
  static constexpr std::size_t windowsize = 256 * 1024;

 private:
  platform::inputfile& archive_;
  std::uint64_t length_;
  std::unique_ptr<std::uint8_t[]> window_;
  std::uint64_t start_ = 0;
  std::size_t filled_ = 0;
};

}  // namespace velkor::unpack
