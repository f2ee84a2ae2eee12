/*
 * Compares a stretch of one open file with a stretch of another, piece by piece, and stops at the
 * first difference or failed read. `comparefile` opens the path and settles kind and length first,
 * then passes on to `comparebytes`, which borrows a buffer kept per thread and leaves the loop to
 * the overload with caller's buffers.
 */
#include "platform/comparefile.h"

#include <algorithm>
#include <span>
#include <vector>

namespace velkor::platform {

namespace {
// As the chunked copy: per-call overhead vanishes, memory stays flat.
constexpr std::uint64_t chunksize = 1 << 19;

// Both sides' chunks, kept from call to call (a "del" of many large members
// compares each): memory the system hands out afresh, it zeroes afresh.
std::span<std::uint8_t> chunkpair(std::size_t size) {
  thread_local std::vector<std::uint8_t> buffer;
  // Grows but never shrinks, so it stays at 1 MiB at most. A later call on the same thread reuses
  // these bytes, so a span is good only until then.
  if (buffer.size() < 2 * size) buffer.resize(2 * size);
  return {buffer.data(), 2 * size};
}
}  // namespace

comparison comparebytes(inputfile& file, std::uint64_t fileoffset, inputfile& against,
                        std::uint64_t offset, std::uint64_t length) {
  const auto size = static_cast<std::size_t>(std::min(length, chunksize));
  const std::span<std::uint8_t> chunks = chunkpair(size);
  return comparebytes(file, fileoffset, against, offset, length, chunks.first(size),
                      chunks.last(size));
}

comparison comparebytes(inputfile& file, std::uint64_t fileoffset, inputfile& against,
                        std::uint64_t offset, std::uint64_t length, std::span<std::uint8_t> mine,
                        std::span<std::uint8_t> theirs) {
  const std::uint64_t piece = std::min(mine.size(), theirs.size());
  for (std::uint64_t done = 0; done < length;) {
    // With pieces of 524288 bytes, a length of 1200000 takes steps of 524288, 524288 and 151424.
    // An empty buffer would make the step 0 and the loop endless.
    const auto step = static_cast<std::size_t>(std::min(length - done, piece));
    if (!file.readexact(fileoffset + done, mine.first(step))) return comparison::filefailed;
    if (!against.readexact(offset + done, theirs.first(step))) return comparison::againstfailed;
    // Only `step` bytes count: after a short last piece the buffers still hold older bytes.
    if (!std::equal(mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(step),
                    theirs.begin())) {
      return comparison::different;
    }
    done += step;
  }
  return comparison::same;
}

comparison comparefile(filesystem& fs, const std::string& path, inputfile& against,
                       std::uint64_t offset, std::uint64_t length) {
  const openedfile opened = fs.openstatus(path);
  if (opened.status.result != outcome::ok) return comparison::filefailed;
  // Without the length check, a longer file that merely begins with these bytes would pass as the
  // same.
  if (opened.status.kind != entrykind::file || opened.status.size != length) {
    return comparison::different;
  }
  if (!opened.file) return comparison::filefailed;
  return comparebytes(*opened.file, 0, against, offset, length);
}

}  // namespace velkor::platform
