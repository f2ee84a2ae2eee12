/*
 * Joins small writes that follow one another in one buffer and hands them to writedirect as a
 * single write. A jump in offset, a full buffer or a large write drains it first. Once a drain
 * fails, failed_ makes later writes fail too.
 */
#include "platform/gatheringoutput.h"

#include <algorithm>

namespace velkor::platform {

bool gatheringoutput::writeall(std::uint64_t offset, std::span<const std::uint8_t> from) {
  if (from.empty()) return !failed_;
  const auto room = gather(offset, from.size());
  if (!room) return false;
  // Pending bytes go out first, so that where the two overlap the later write wins.
  if (room->empty()) return drain() && writedirect(offset, from);
  std::copy(from.begin(), from.end(), room->begin());
  return true;
}

std::optional<std::span<std::uint8_t>> gatheringoutput::gather(std::uint64_t offset,
                                                               std::uint64_t length) {
  if (failed_) return std::nullopt;
  if (length >= gatherlimit) return std::span<std::uint8_t>{};
  // With 100 bytes pending at 4000, only offset 4100 joins them.
  if (pending_ != 0 && offset != pendingat_ + pending_ && !drain()) return std::nullopt;
  if (!makeroom(static_cast<std::size_t>(length))) return std::nullopt;
  // Tested after makeroom, whose drain may have emptied the buffer.
  if (pending_ == 0) pendingat_ = offset;
  const std::span<std::uint8_t> room(buffer_.get() + pending_, static_cast<std::size_t>(length));
  // Counted before the caller fills it, so the room must be filled before the next drain.
  pending_ += room.size();
  return room;
}

bool gatheringoutput::makeroom(std::size_t length) {
  if (pending_ + length <= capacity_) return true;
  if (capacity_ == gathersize) return drain();
  const std::size_t grown =
      std::min(gathersize, std::max({capacity_ * 2, gatherlimit, pending_ + length}));
  auto larger = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
  std::copy_n(buffer_.get(), pending_, larger.get());
  buffer_ = std::move(larger);
  capacity_ = grown;
  return pending_ + length <= capacity_ || drain();
}

bool gatheringoutput::drain() {
  if (failed_) return false;
  if (pending_ == 0) return true;
  failed_ = !writedirect(pendingat_, {buffer_.get(), pending_});
  pending_ = 0;
  return !failed_;
}

}  // namespace velkor::platform
