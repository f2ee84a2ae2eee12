// One archive's rebuild: a temporary archive beside the old one takes each
// member the walk reaches, and then the old one's place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/openarchive.h"
#include "repack/context.h"

namespace velkor::repack {

// The first 16 bytes of a file record as the old archive holds them.
struct oldrecord {
  std::uint32_t compressed;
  std::uint32_t size;
  std::uint32_t storedsize;
  std::uint32_t dataoffset;
};

// A member "del" removes once the new archive is in place.
struct plannedremoval {
  std::string path;
  std::uint32_t file = 0;  // the record a member's removal belongs to
  // A file is removed only while it is still the one that was packed.
  platform::filestatus packed{};
};

inline constexpr std::size_t noremoval = static_cast<std::size_t>(-1);

struct packjob {
  rebuildcontext& context;
  std::string archivepath;
  std::string temppath = archivepath + "_temp";
  format::openedarchive& archive;
  std::unique_ptr<platform::outputfile> temp{};
  platform::fileid tempid{};
  // The temporary archive's change time just before the first member was
  // read: a time from the file system's own clock, never the local one.
  std::uint64_t started = 0;
  // Where the folder being walked lies: "del" removes from it only inside
  // the base folder.
  placement here = placement::outside;
  std::uint64_t position = archive.tables.dataoffset();
  std::vector<bool> visited = std::vector<bool>(archive.tables.numberoffiles());
  // A record two folders cover is visited twice, and the last visit decides
  // what it holds: a carried record is located by what the old archive
  // said, never by what an earlier visit of this rebuild wrote.
  std::vector<oldrecord> oldrecords{};
  std::vector<plannedremoval> removals{};
  // The archive's own folders that lie inside the base folder, in table order.
  std::vector<joinedname> folders{};
  // Per record, the removal its last visit planned: only a member whose
  // content the final record points at may go.
  std::vector<std::size_t> plannedremovals =
      std::vector<std::size_t>(archive.tables.numberoffiles(), noremoval);
  // A compared member's piece and the old stored bytes it is compared with.
  std::vector<std::uint8_t> piece{};
  std::vector<std::uint8_t> stored{};
};

// A file read from, with the path its lines name.
struct namedinput {
  platform::inputfile& file;
  const std::string& path;
};

// Copies `length` bytes of `member` to `at` of the temporary archive,
// comparing them with the bytes at `storedat` of `stored` as they go: the
// member is read once. Whether they are the same; nothing when a read or
// write failed, with its line. No padding.
std::optional<bool> copycompared(packjob& job, const namedinput& member, const namedinput& stored,
                                 std::uint64_t storedat, std::uint64_t at, std::uint64_t length);

// Creates the temporary archive with the old one's access; false, with its
// line, when it cannot.
bool startpack(packjob& job);

// Packs the member a folder record lists as `name`, at `memberpath`; a
// member that is not there keeps its old data. False when the rebuild
// cannot go on, with its line.
bool packmember(packjob& job, std::uint32_t file, platform::folderhandle& folder,
                const std::string& name, const std::string& memberpath);

// A folder the walk has packed: with "del", one of the archive's own that
// lies inside the base folder goes with the archive.
void packedfolder(packjob& job, const joinedname& folder);

// Carries the records no folder covers, writes the tables and puts the new
// archive in place of the old; true once it is there, safe on disk.
bool finishpack(packjob& job);

// Removes the temporary archive of a rebuild that did not finish, if it
// made one.
void discardpack(packjob& job);

}  // namespace velkor::repack
