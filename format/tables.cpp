/*
 * Reads an archive's table block into memory, checks it, and reaches its records by byte offset. A
 * read takes the header first, works out the block's length from it, then reads the whole block
 * from offset 0 and checks the layout and, if asked, the names. The accessors test no ranges
 * themselves and rely on the layout check having passed. A patched field shows in later lookups,
 * as both use the same bytes.
 */
#include "format/tables.h"

#include <limits>

#include "format/codec.h"
#include "tree/parts.h"

namespace velkor::format {

namespace {
constexpr std::uint64_t max32 = std::numeric_limits<std::uint32_t>::max();

// Archives travel between systems, so a name is judged the same everywhere:
// both separators split components, and a drive letter counts as absolute.
bool isabsolute(std::string_view name) {
  if (!name.empty() && tree::eitherseparator.find(name.front()) != std::string_view::npos) {
    return true;
  }
  // A letter and a colon are enough, with no separator after them: "c:data" counts as absolute,
  // "1:data" does not.
  const bool driveletter =
      name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  return driveletter;
}
}  // namespace

archivetables::archivetables(std::vector<std::uint8_t> block) : block_(std::move(block)) {}

std::uint32_t archivetables::field(std::uint64_t offset) const {
  return readfield(block_.data() + offset);
}

// Slot 3 starts at 32 + 64 * 3 = 224. At most 63 bytes are taken, so a slot with no zero byte does
// not run into the next.
std::string archivetables::name(std::uint64_t slot) const {
  return tostring(block_.data() + namesat + nameslotsize * slot, nameslotsize);
}

std::uint64_t archivetables::folderrecord(std::uint32_t folder) const {
  return foldersoffset() + std::uint64_t{recordsize} * folder;
}

std::uint64_t archivetables::filerecord(std::uint32_t file) const {
  return filesoffset() + std::uint64_t{recordsize} * file;
}

std::string archivetables::foldername(std::uint32_t folder) const { return name(folder); }

std::uint32_t archivetables::localcount(std::uint32_t folder) const {
  return field(folderrecord(folder) + localcountat);
}

std::uint32_t archivetables::localindex(std::uint32_t folder) const {
  return field(folderrecord(folder) + localindexat);
}

std::string archivetables::filename(std::uint32_t file) const {
  // With 2 folders, file 3 has slot 5. Widening first keeps the sum from wrapping at 32 bits.
  return name(std::uint64_t{numberoffolders()} + file);
}

std::uint32_t archivetables::filefield(std::uint32_t file, std::uint32_t at) const {
  return field(filerecord(file) + at);
}

void archivetables::setfilefield(std::uint32_t file, std::uint32_t at, std::uint32_t value) {
  const auto bytes = fieldbytes(value);
  const auto offset = filerecord(file) + at;
  for (std::size_t k = 0; k < bytes.size(); ++k) block_[offset + k] = bytes[k];
}

bool safename(std::string_view name) {
  if (isabsolute(name)) return false;
  bool up = false;
  // Only a whole component counts: "a/../b" is refused, "a..b" passes.
  tree::eachpart(name, tree::eitherseparator,
                 [&](std::string_view part) { up = up || part == ".."; });
  return !up;
}

std::uint64_t tableblocklength(std::span<const std::uint8_t> header, std::uint64_t archivelength) {
  if (header.size() < headersize || archivelength < headersize) return 0;
  const std::uint64_t numberoffiles = readfield(header.data() + numberoffilesat);
  const std::uint64_t filesoffset = readfield(header.data() + filesoffsetat);
  // In 64 bits no header value can wrap these sums, so the limits below test true values. 2 files
  // at 256 end at 320 and give a block of 2048 bytes; an end of 4294967295 rounds up to 4294967296
  // and is refused.
  const std::uint64_t tableend = filesoffset + recordsize * numberoffiles;
  const std::uint64_t dataoffset = roundup(tableend);
  if (tableend > max32 || dataoffset > max32) return 0;
  // The header is carried over as part of the block, so the block must hold it.
  if (dataoffset < headersize || dataoffset > archivelength) return 0;
  return dataoffset;
}

namespace {

// Every record, name slot and folder range inside the block: what a walk over
// the tables needs, whatever the names say.
bool checklayout(const archivetables& tables) {
  const std::uint64_t blocklength = tables.dataoffset();
  const std::uint64_t folders = tables.numberoffolders();
  const std::uint64_t files = tables.numberoffiles();
  // Anything outside the block would be overwritten by member data.
  if (namesat + nameslotsize * (folders + files) > blocklength) return false;
  if (tables.foldersoffset() + recordsize * folders > blocklength) return false;
  // A rebuild rewrites file records while it walks the header, the names and
  // the folder records: the file table must overlap none of them.
  if (files > 0) {
    // The file table's end is not tested against the block, because `tableblocklength` rounded the
    // block's length up from that end.
    const std::uint64_t filetable = tables.filesoffset();
    const std::uint64_t filetableend = filetable + recordsize * files;
    const std::uint64_t foldertable = tables.foldersoffset();
    const std::uint64_t foldertableend = foldertable + recordsize * folders;
    if (filetable < namesat + nameslotsize * (folders + files)) return false;
    // Ends are exclusive, so tables may touch: one folder record at 224 ends at 256, and a file
    // table at 256 passes where one at 240 is refused.
    if (filetable < foldertableend && foldertable < filetableend) return false;
  }
  // Must follow the checks above, since each step reads a folder's record and name slot. An empty
  // folder's index may equal the file count.
  for (const folderentry& folder : tables.folders()) {
    if (std::uint64_t{folder.localindex} + folder.localcount > files) return false;
  }
  return true;
}

// Only for tables that `checklayout` passed.
bool safenames(const archivetables& tables) {
  for (const folderentry& folder : tables.folders()) {
    if (!safename(folder.name)) return false;
    for (const memberentry& member : folder.members()) {
      if (!safename(member.name)) return false;
    }
  }
  return true;
}

readresult readchecked(platform::inputfile& archive, std::uint64_t archivelength, bool names) {
  std::vector<std::uint8_t> header(headersize);
  // Tested before reading, so that a file too short for a header counts as damaged and not as
  // unreadable.
  if (archivelength < headersize) return {readoutcome::damaged};
  if (!archive.readexact(0, header)) return {readoutcome::unreadable};
  const std::uint64_t blocklength = tableblocklength(header, archivelength);
  if (blocklength == 0) return {readoutcome::damaged};
  std::vector<std::uint8_t> block(static_cast<std::size_t>(blocklength));
  if (!archive.readexact(0, block)) return {readoutcome::unreadable};
  archivetables tables(std::move(block));
  // The layout goes first because the name check walks the folder ranges it has just bounded.
  if (!checklayout(tables) || (names && !safenames(tables))) return {readoutcome::damaged};
  return {readoutcome::ok, std::move(tables)};
}

}  // namespace

bool checktables(const archivetables& tables) { return checklayout(tables) && safenames(tables); }

readresult readtables(platform::inputfile& archive, std::uint64_t archivelength) {
  return readchecked(archive, archivelength, true);
}

readresult readlayout(platform::inputfile& archive, std::uint64_t archivelength) {
  return readchecked(archive, archivelength, false);
}

}  // namespace velkor::format
