// An archive's table block held in memory: read once, checked against the
// archive's real length, then walked and patched in place.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/layout.h"
#include "platform/filesystem.h"

namespace velkor::format {

class archivetables {
 public:
  // Takes bytes 0 to dataoffset - 1 of an archive that `checktables` passed.
  explicit archivetables(std::vector<std::uint8_t> block);

  std::uint32_t numberoffolders() const { return field(numberoffoldersat); }
  std::uint32_t foldersoffset() const { return field(foldersoffsetat); }
  std::uint32_t numberoffiles() const { return field(numberoffilesat); }
  std::uint32_t filesoffset() const { return field(filesoffsetat); }
  std::uint32_t dataoffset() const { return static_cast<std::uint32_t>(block_.size()); }

  std::string foldername(std::uint32_t folder) const;
  std::uint32_t localcount(std::uint32_t folder) const;
  std::uint32_t localindex(std::uint32_t folder) const;
  std::string filename(std::uint32_t file) const;

  // A field of file record `file`, `at` bytes into the record.
  std::uint32_t filefield(std::uint32_t file, std::uint32_t at) const;
  void setfilefield(std::uint32_t file, std::uint32_t at, std::uint32_t value);

  std::span<const std::uint8_t> block() const { return block_; }

 private:
  std::uint32_t field(std::uint64_t offset) const;
  std::string name(std::uint64_t slot) const;
  std::uint64_t folderrecord(std::uint32_t folder) const;
  std::uint64_t filerecord(std::uint32_t file) const;

  std::vector<std::uint8_t> block_;
};

// True unless a name could lead a path outside the folder it is joined to:
// "..", a ".." component, or an absolute name. "." and "" are fine.
bool safename(std::string_view name);

// The table block's length for this header, or 0 when the header alone shows
// the archive damaged (the block would not fit the archive, would not hold
// the header, or its end wraps past 32 bits).
std::uint64_t tableblocklength(std::span<const std::uint8_t> header, std::uint64_t archivelength);

// True when every record, name slot and folder range lies inside the block
// and every name that becomes part of a path is safe.
bool checktables(const archivetables& tables);

enum class readoutcome { ok, unreadable, damaged };

struct readresult {
  readoutcome result = readoutcome::unreadable;
  archivetables tables{{}};
};

// Reads the header, then the whole table block, and checks them.
readresult readtables(platform::inputfile& archive, std::uint64_t archivelength);

}  // namespace velkor::format
