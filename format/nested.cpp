#include "format/nested.h"

#include "tree/ascii.h"

namespace velkor::format {

bool memberbytes::readexact(std::uint64_t offset, std::span<std::uint8_t> into) {
  if (offset > length_ || into.size() > length_ - offset) return false;
  return archive_.readexact(at_ + offset, into);
}

storedspan storedbytes(const archivetables& tables, std::uint32_t file) {
  return {tables.filefield(file, dataoffsetat), tables.filefield(file, storedsizeat)};
}

bool nestedname(std::string_view name) {
  constexpr std::string_view ending = ".par";
  if (name.size() < ending.size()) return false;
  return tree::sameignoringasciicase(name.substr(name.size() - ending.size()), ending);
}

nestedresult nestedarchive(platform::inputfile& parentbytes, std::uint64_t parentlength,
                           const archivetables& parent, std::uint32_t file, int depth) {
  if (!nestedname(parent.filename(file))) return {};
  // A compressed member's bytes are not the archive it unpacks to.
  if (parent.filefield(file, compressedat) != 0) return {};
  const storedspan span = storedbytes(parent, file);
  memberbytes bytes(parentbytes, span.offset, span.length);
  readresult read = readtables(bytes, span.length);
  if (read.result == readoutcome::unreadable) return {nestedkind::unreadable};
  if (read.result == readoutcome::damaged) {
    // An archive all the same, one that unpacking would refuse: said as such,
    // where bytes that merely end in ".par" are said nothing about.
    const readoutcome laidout = readlayout(bytes, span.length).result;
    if (laidout == readoutcome::unreadable) return {nestedkind::unreadable};
    return {laidout == readoutcome::ok ? nestedkind::leadsout : nestedkind::plain};
  }
  // Strictly inside the parent's data, so every level is smaller than the
  // one holding it and no member can be its own ancestor.
  if (span.offset < parent.dataoffset() || span.end() > parentlength) return {nestedkind::outside};
  if (depth + 1 > maxnesting) return {nestedkind::toodeep};
  return {nestedkind::nested, std::move(read.tables)};
}

}  // namespace velkor::format
