/*
 * Serves small reads from one window that starts at the last offset it missed, and passes larger
 * reads straight to the archive.
 */
#include "unpack/readahead.h"

#include <algorithm>
#include <cstring>

namespace velkor::unpack {

bool readahead::readexact(std::uint64_t offset, std::span<std::uint8_t> into) {
  // Subtracts instead of adding offset and size, so that a huge offset cannot wrap around.
  const auto inwindow = [&] {
    return offset >= start_ && offset - start_ <= filled_ &&
           into.size() <= filled_ - (offset - start_);
  };
  if (!inwindow()) {
    if (into.size() > smallread || offset >= length_) return archive_.readexact(offset, into);
    if (!window_) window_ = std::make_unique_for_overwrite<std::uint8_t[]>(windowsize);
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(windowsize, length_ - offset));
    // Emptied first: a failed read may leave the buffer partly overwritten, and the old range must
    // not match it.
    filled_ = 0;
    if (!archive_.readexact(offset, {window_.get(), size})) return false;
    start_ = offset;
    filled_ = size;
    // A read that reaches past the archive's end fails as it would unread.
    if (!inwindow()) return false;
  }
  if (!into.empty()) std::memcpy(into.data(), window_.get() + (offset - start_), into.size());
  return true;
}

}  // namespace velkor::unpack
