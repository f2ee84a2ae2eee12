// Whether a member's own bytes hold an archive: the question unpacking and
// listing ask, where the rebuild asks the tree for a "_folder" instead.
#pragma once

#include <cstdint>
#include <string_view>

#include "format/tables.h"
#include "platform/filesystem.h"

namespace velkor::format {

// Archives nest at most this deep below the one named on the command line.
inline constexpr int maxnesting = 32;

// One member's bytes read like a file of their own: offsets count from the
// member's start, and nothing past its end can be read.
class memberbytes final : public platform::inputfile {
 public:
  memberbytes(platform::inputfile& archive, std::uint64_t at, std::uint64_t length)
      : archive_(archive), at_(at), length_(length) {}
  bool readexact(std::uint64_t offset, std::span<std::uint8_t> into) override;
  std::uint64_t length() const { return length_; }

 private:
  platform::inputfile& archive_;
  std::uint64_t at_;
  std::uint64_t length_;
};

// Where a record's stored bytes lie inside its archive: the +8 bytes at +12.
struct storedspan {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t end() const { return offset + length; }
};
storedspan storedbytes(const archivetables& tables, std::uint32_t file);

// A name ending in ".par", in any case.
bool nestedname(std::string_view name);

enum class nestedkind {
  plain,       // an ordinary member: not named so, flagged compressed, or no tables that check out
  nested,      // an archive of its own, `tables` read
  toodeep,     // tables that check out, but nested deeper than `maxnesting`
  outside,     // tables that check out, but not strictly inside the parent's data
  leadsout,    // tables laid out right, but a name would lead outside their folder
  unreadable,  // the bytes could not be read
};

struct nestedresult {
  nestedkind kind = nestedkind::plain;
  archivetables tables{{}};
};

// Asks record `file` of `parent` (whose bytes are `parentbytes`, at nesting
// depth `depth`) whether it holds an archive. Only for a record whose stored
// bytes lie inside `parentbytes`.
nestedresult nestedarchive(platform::inputfile& parentbytes, std::uint64_t parentlength,
                           const archivetables& parent, std::uint32_t file, int depth);

}  // namespace velkor::format
