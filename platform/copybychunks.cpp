#include <algorithm>
#include <memory>
#include <span>

#include "platform/filesystem.h"

namespace velkor::platform {

namespace {
// Large enough that per-call overhead vanishes next to the disk, small enough
// that memory stays flat however large a member is.
constexpr std::uint64_t chunksize = 1 << 20;
}  // namespace

copyresult copybychunks(inputfile& from, std::uint64_t fromoffset, outputfile& to,
                        std::uint64_t tooffset, std::uint64_t length) {
  // Every byte is read before it is written: the buffer needs no zeroing,
  // which would cost up to 1 MiB of wasted writes for every member.
  const auto size = static_cast<std::size_t>(std::min(length, chunksize));
  const auto chunk = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  return copybychunks(from, fromoffset, to, tooffset, length, {chunk.get(), size});
}

copyresult copybychunks(inputfile& from, std::uint64_t fromoffset, outputfile& to,
                        std::uint64_t tooffset, std::uint64_t length,
                        std::span<std::uint8_t> buffer) {
  for (std::uint64_t done = 0; done < length;) {
    const auto step =
        static_cast<std::size_t>(std::min<std::uint64_t>(length - done, buffer.size()));
    const std::span<std::uint8_t> piece = buffer.first(step);
    if (!from.readexact(fromoffset + done, piece)) return copyresult::readfailed;
    if (!to.writeall(tooffset + done, piece)) return copyresult::writefailed;
    done += step;
  }
  return copyresult::ok;
}

}  // namespace velkor::platform
