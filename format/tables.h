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

class archivetables;

// The indexes first to last - 1, each handed to `map` as a walk reaches it:
// what a range-for over the tables' records walks.
template <class function>
class mappedrange {
 public:
  mappedrange(std::uint64_t first, std::uint64_t last, function map)
      : first_(first), last_(last), map_(std::move(map)) {}

  class iterator {
   public:
    iterator(const mappedrange& range, std::uint64_t index) : range_(&range), index_(index) {}
    auto operator*() const { return range_->map_(index_); }
    iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator!=(const iterator& other) const { return index_ != other.index_; }

   private:
    const mappedrange* range_;
    std::uint64_t index_;
  };

  iterator begin() const { return {*this, first_}; }
  iterator end() const { return {*this, last_}; }

 private:
  std::uint64_t first_;
  std::uint64_t last_;
  function map_;
};

// A file record as a walk over its folder meets it.
struct memberentry {
  std::uint32_t file;  // its index in the file table
  std::string name;
};

// A folder record as a walk over the tables meets it: empty folders too.
struct folderentry {
  const archivetables* tables;
  std::uint32_t folder;
  std::string name;
  std::uint32_t localindex;
  std::uint32_t localcount;

  // The file records the folder covers, in index order. Only for tables that
  // `checktables` passed, or once the range is known to lie in the file table.
  auto members() const;
};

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

  // Every folder record in table order: the one walk over the tables that
  // the checks, the nested-archive search and the rebuild share.
  auto folders() const {
    return mappedrange(0, numberoffolders(), [this](std::uint64_t index) {
      const auto folder = static_cast<std::uint32_t>(index);
      return folderentry{this, folder, foldername(folder), localindex(folder), localcount(folder)};
    });
  }

 private:
  std::uint32_t field(std::uint64_t offset) const;
  std::string name(std::uint64_t slot) const;
  std::uint64_t folderrecord(std::uint32_t folder) const;
  std::uint64_t filerecord(std::uint32_t file) const;

  std::vector<std::uint8_t> block_;
};

inline auto folderentry::members() const {
  const std::uint64_t first = localindex;
  return mappedrange(first, first + localcount, [owner = tables](std::uint64_t index) {
    const auto file = static_cast<std::uint32_t>(index);
    return memberentry{file, owner->filename(file)};
  });
}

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

// As `readtables`, but names that would lead a path outside its folder pass:
// tables that only such names damage can be told from bytes that hold none.
readresult readlayout(platform::inputfile& archive, std::uint64_t archivelength);

}  // namespace velkor::format
