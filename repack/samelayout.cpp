#include "repack/samelayout.h"

#include <algorithm>
#include <array>

#include "platform/comparefile.h"

namespace velkor::repack {

layoutfollower::layoutfollower(const format::archivetables& tables, platform::inputfile& archive,
                               std::uint64_t archivesize)
    : tables_(tables),
      archive_(archive),
      archivesize_(archivesize),
      position_(tables.dataoffset()) {
  std::vector<bool> listed(tables.numberoffiles());
  for (const format::folderentry& folder : tables.folders()) {
    for (const format::memberentry& member : folder.members()) listed[member.file] = true;
  }
  for (std::uint32_t file = 0; file < tables.numberoffiles(); ++file) {
    if (!listed[file]) uncovered_.push_back(file);
  }
}

// Whether the archive holds at `offset` the `size` bytes the rebuild places
// there from `from`.
layoutfollower::step layoutfollower::at(std::uint64_t offset, platform::inputfile& from,
                                        std::uint64_t fromoffset, std::uint64_t size, step failed) {
  if (offset + size > archivesize_) {
    same_ = false;
    return step::ok;
  }
  switch (platform::comparebytes(from, fromoffset, archive_, offset, size)) {
    case platform::comparison::same:
      return step::ok;
    case platform::comparison::different:
      same_ = false;
      return step::ok;
    case platform::comparison::filefailed:
      return failed;
    case platform::comparison::againstfailed:
      break;
  }
  return step::archivefailed;
}

// The zeros after a member up to the next boundary, and the position past them.
layoutfollower::step layoutfollower::padded(std::uint64_t size) {
  static constexpr std::array<std::uint8_t, format::alignment> zeros{};
  const std::uint64_t end = position_ + size;
  const std::uint64_t length = format::roundup(end) - end;
  position_ = format::roundup(end);
  if (length == 0) return step::ok;
  if (end + length > archivesize_) {
    same_ = false;
    return step::ok;
  }
  std::array<std::uint8_t, format::alignment> found{};
  if (!archive_.readexact(end, std::span(found.data(), length))) return step::archivefailed;
  if (!std::equal(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(length),
                  zeros.begin())) {
    same_ = false;
  }
  return step::ok;
}

layoutfollower::step layoutfollower::place(std::uint32_t file, bool last,
                                           platform::inputfile* member, std::uint64_t size) {
  if (!member) return carry(file, last);
  if (!same_) return step::ok;
  // The last visit writes the record: its old offset must be where the
  // member goes. An earlier one leaves a copy nothing points at.
  if (last) {
    if (tables_.filefield(file, format::dataoffsetat) != position_) same_ = false;
  } else if (const step read = at(position_, *member, 0, size, step::memberfailed);
             read != step::ok) {
    return read;
  }
  return padded(size);
}

layoutfollower::step layoutfollower::carry(std::uint32_t file, bool last) {
  const std::uint64_t offset = tables_.filefield(file, format::dataoffsetat);
  const std::uint64_t stored = tables_.filefield(file, format::storedsizeat);
  // Old data outside the archive is not moved, and its record stays.
  if (!same_ || offset + stored > archivesize_) return step::ok;
  if (last) {
    if (offset != position_) same_ = false;
  } else if (const step read = at(position_, archive_, offset, stored, step::archivefailed);
             read != step::ok) {
    return read;
  }
  return padded(stored);
}

layoutfollower::step layoutfollower::finish() {
  for (const std::uint32_t file : uncovered_) {
    if (const step read = carry(file, true); read != step::ok) return read;
  }
  if (position_ != archivesize_) same_ = false;
  return step::ok;
}

}  // namespace velkor::repack
