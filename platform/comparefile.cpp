#include "platform/comparefile.h"

#include <algorithm>
#include <memory>

namespace velkor::platform {

namespace {
// As the chunked copy: per-call overhead vanishes, memory stays flat.
constexpr std::uint64_t chunksize = 1 << 19;
}  // namespace

comparison comparebytes(inputfile& file, std::uint64_t fileoffset, inputfile& against,
                        std::uint64_t offset, std::uint64_t length) {
  const auto size = static_cast<std::size_t>(std::min(length, chunksize));
  const auto mine = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  const auto theirs = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  for (std::uint64_t done = 0; done < length;) {
    const auto step = static_cast<std::size_t>(std::min(length - done, chunksize));
    if (!file.readexact(fileoffset + done, {mine.get(), step})) return comparison::filefailed;
    if (!against.readexact(offset + done, {theirs.get(), step})) return comparison::againstfailed;
    if (!std::equal(mine.get(), mine.get() + step, theirs.get())) return comparison::different;
    done += step;
  }
  return comparison::same;
}

comparison comparefile(filesystem& fs, const std::string& path, inputfile& against,
                       std::uint64_t offset, std::uint64_t length) {
  const openedfile opened = fs.openstatus(path);
  if (opened.status.result != outcome::ok) return comparison::filefailed;
  if (opened.status.kind != entrykind::file || opened.status.size != length) {
    return comparison::different;
  }
  if (!opened.file) return comparison::filefailed;
  return comparebytes(*opened.file, 0, against, offset, length);
}

}  // namespace velkor::platform
