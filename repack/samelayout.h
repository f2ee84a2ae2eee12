// Whether a rebuild that changes no member of an archive still writes the
// archive anew: one laid out otherwise than velkor lays archives out
// (members at other boundaries, bytes between them, data after the last) is
// packed at new offsets. --status follows the rebuild's placement member by
// member to tell, for a nested archive, whose bytes are its member's.
#pragma once

#include <cstdint>
#include <vector>

#include "format/tables.h"
#include "platform/filesystem.h"

namespace velkor::repack {

class layoutfollower {
 public:
  // How a step of the comparison ended.
  enum class step { ok, memberfailed, archivefailed };

  layoutfollower(const format::archivetables& tables, platform::inputfile& archive,
                 std::uint64_t archivesize);

  // The rebuild packs record `file` from `member`, `size` bytes equal to the
  // record's stored ones; null for a member not in the tree, whose old data
  // the rebuild carries. The `last` visit of a record writes its record.
  step place(std::uint32_t file, bool last, platform::inputfile* member, std::uint64_t size);
  // After the walked members: the records no folder lists, carried, and the
  // archive's end.
  step finish();
  // Whether the rebuild writes the archive's bytes as they are, so far.
  bool same() const { return same_; }

 private:
  step carry(std::uint32_t file, bool last);
  step at(std::uint64_t offset, platform::inputfile& from, std::uint64_t fromoffset,
          std::uint64_t size, step failed);
  step padded(std::uint64_t size);

  const format::archivetables& tables_;
  platform::inputfile& archive_;
  std::uint64_t archivesize_;
  std::uint64_t position_;
  std::vector<std::uint32_t> uncovered_;  // the records no folder lists
  bool same_ = true;
};

}  // namespace velkor::repack
