// Comparing a member with what the new archive holds for it, through the
// calls every file system has.
#include <algorithm>
#include <memory>

#include "platform/filesystem.h"

namespace velkor::platform {

namespace {

// Each side is read through a buffer of at most this many bytes, whatever
// the member's size.
constexpr std::uint64_t comparestep = std::uint64_t{1} << 18;

}  // namespace

std::optional<bool> samebytes(inputfile& file, inputfile& archive, std::uint64_t offset,
                              std::uint64_t length) {
  const auto step = static_cast<std::size_t>(std::min(length, comparestep));
  const auto buffers = std::make_unique_for_overwrite<std::uint8_t[]>(2 * step);
  for (std::uint64_t done = 0; done < length;) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, step));
    const std::span<std::uint8_t> mine(buffers.get(), piece);
    const std::span<std::uint8_t> held(buffers.get() + step, piece);
    if (!file.readexact(done, mine) || !archive.readexact(offset + done, held)) return std::nullopt;
    if (!std::equal(mine.begin(), mine.end(), held.begin())) return false;
    done += piece;
  }
  return true;
}

outcome comparethenremove(filesystem& fs, const std::string& path, const filestatus& expected,
                          inputfile& archive, std::uint64_t offset) {
  {
    // Closed before the removal: Windows removes no file that is open
    // without leave to delete it.
    const openedfile opened = fs.openstatus(path);
    if (opened.status.result != outcome::ok) return opened.status.result;
    if (!opened.file || !samefile(expected, opened.status)) return outcome::failed;
    const std::optional<bool> same = samebytes(*opened.file, archive, offset, expected.size);
    if (!same || !*same) return outcome::failed;
  }
  // A save during the comparison shows in the status, which is checked again.
  return fs.removeifsame(path, expected);
}

}  // namespace velkor::platform
