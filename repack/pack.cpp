#include "repack/pack.h"

#include <algorithm>
#include <array>
#include <optional>

#include "repack/original.h"

namespace velkor::repack {

namespace {

using format::archivetables;
using platform::copyresult;

// The one source of every padding byte.
const std::array<std::uint8_t, format::alignment> padding{};

constexpr std::uint64_t limit32 = std::uint64_t{1} << 32;

// The pieces a compared member is copied in: per-call overhead vanishes,
// memory stays flat.
constexpr std::uint64_t comparechunk = 1 << 19;

std::vector<oldrecord> readoldrecords(const archivetables& tables) {
  std::vector<oldrecord> records;
  records.reserve(tables.numberoffiles());
  for (std::uint32_t file = 0; file < tables.numberoffiles(); ++file) {
    records.push_back({tables.filefield(file, format::compressedat),
                       tables.filefield(file, format::sizeat),
                       tables.filefield(file, format::storedsizeat),
                       tables.filefield(file, format::dataoffsetat)});
  }
  return records;
}

void stopwriting(packjob& job) {
  std::vector<platform::fileid>& writing = job.context.writing;
  writing.erase(std::remove(writing.begin(), writing.end(), job.tempid), writing.end());
}

// Checks that a member of `filesize` bytes placed at `position` keeps every
// offset and the archive's end within 32 bits.
bool fitsat(packjob& job, std::uint64_t filesize) {
  if (job.position + filesize <= limit32 && job.position < limit32) return true;
  job.context.problems.archivetoolarge(job.archivepath);
  return false;
}

// Pads the member of `filesize` bytes just placed at `position` to the next
// boundary, and moves `position` past them.
bool pad(packjob& job, std::uint64_t filesize) {
  const std::uint64_t paddedsize = format::roundup(filesize);
  const std::span<const std::uint8_t> zeros(padding.data(), paddedsize - filesize);
  if (!job.temp->writeall(job.position + filesize, zeros)) {
    job.context.problems.writingfailed(job.temppath);
    return false;
  }
  job.position += paddedsize;
  return true;
}

// Copies `filesize` bytes to `position`, pads them, and moves `position` past.
bool place(packjob& job, platform::inputfile& from, std::uint64_t fromoffset,
           std::uint64_t filesize, const std::string& frompath) {
  const copyresult copied = job.temp->copyfrom(from, fromoffset, job.position, filesize);
  if (copied == copyresult::readfailed) job.context.problems.readingfailed(frompath);
  if (copied == copyresult::writefailed) job.context.problems.writingfailed(job.temppath);
  return copied == copyresult::ok && pad(job, filesize);
}

// A record whose member is not in the tree keeps its old data, moved to the
// current position, and its old record with the new offset. Old data that
// does not lie inside the old archive cannot be moved, and its record stays
// as it was.
bool carryolddata(packjob& job, std::uint32_t file) {
  archivetables& tables = job.archive.tables;
  const oldrecord& old = job.oldrecords[file];
  tables.setfilefield(file, format::compressedat, old.compressed);
  tables.setfilefield(file, format::sizeat, old.size);
  tables.setfilefield(file, format::storedsizeat, old.storedsize);
  tables.setfilefield(file, format::dataoffsetat, old.dataoffset);
  const std::uint64_t storedsize = old.storedsize;
  if (old.dataoffset + storedsize > job.archive.status.size) return true;
  const std::uint64_t newoffset = job.position;
  if (!fitsat(job, storedsize)) return false;
  if (!place(job, *job.archive.file, old.dataoffset, storedsize, job.archivepath)) return false;
  tables.setfilefield(file, format::dataoffsetat, static_cast<std::uint32_t>(newoffset));
  return true;
}

// A member unpacked as stored from a record flagged compressed, and not
// edited since, holds the old record's stored bytes exactly: its record keeps
// the flag and both sizes, or the game would read compressed bytes as plain.
// Only such records are compared.
bool comparable(const packjob& job, std::uint32_t file, std::uint64_t membersize) {
  const oldrecord& old = job.oldrecords[file];
  return old.compressed != 0 && membersize == old.storedsize &&
         std::uint64_t{old.dataoffset} + old.storedsize <= job.archive.status.size;
}

// Places a comparable member, comparing each piece with the old record's
// stored bytes as it is copied: the member is read once. Whether it holds
// them; nothing when a read or write failed, with its line.
std::optional<bool> placecompared(packjob& job, std::uint32_t file, platform::inputfile& member,
                                  const std::string& memberpath) {
  const oldrecord& old = job.oldrecords[file];
  const std::optional<bool> same =
      copycompared(job, {member, memberpath}, {*job.archive.file, job.archivepath}, old.dataoffset,
                   job.position, old.storedsize);
  if (!same || !pad(job, old.storedsize)) return std::nullopt;
  return same;
}

bool packfound(packjob& job, std::uint32_t file, const std::string& memberpath,
               const platform::openedfile& opened) {
  const platform::filestatus& member = opened.status;
  // A member that names a temporary archive would be read while it is written.
  if (member.kind != platform::entrykind::file || job.context.iswriting(member.id)) {
    job.context.problems.readingfailed(memberpath);
    return false;
  }
  if (member.size >= limit32) {
    job.context.problems.filetoolarge(memberpath);
    return false;
  }
  const std::uint64_t newoffset = job.position;
  if (!fitsat(job, member.size)) return false;
  if (!opened.file) {
    job.context.problems.readingfailed(memberpath);
    return false;
  }
  std::optional<bool> unchanged = false;
  if (comparable(job, file, member.size)) {
    unchanged = placecompared(job, file, *opened.file, memberpath);
  } else if (!place(job, *opened.file, 0, member.size, memberpath)) {
    return false;
  }
  if (!unchanged) return false;

  archivetables& tables = job.archive.tables;
  const oldrecord& old = job.oldrecords[file];
  const auto filesize = static_cast<std::uint32_t>(member.size);
  tables.setfilefield(file, format::dataoffsetat, static_cast<std::uint32_t>(newoffset));
  tables.setfilefield(file, format::storedsizeat, *unchanged ? old.storedsize : filesize);
  tables.setfilefield(file, format::sizeat, *unchanged ? old.size : filesize);
  tables.setfilefield(file, format::compressedat, *unchanged ? old.compressed : 0);
  if ((job.here == placement::base || job.here == placement::inside) &&
      !job.context.isenclosing(member.id) && !job.context.unfinished.contains(memberpath)) {
    job.plannedremovals[file] = job.removals.size();
    job.removals.push_back({memberpath, file, member});
  }
  return true;
}

// Records no folder covers keep their old data too, after the walked members.
bool carryuncovered(packjob& job) {
  for (std::uint32_t file = 0; file < job.visited.size(); ++file) {
    if (!job.visited[file] && !carryolddata(job, file)) return false;
  }
  return true;
}

// The temporary archive stays open until it has taken the old one's place:
// the rename goes through it, and no other file can be the one renamed.
bool finishtemp(packjob& job) {
  if (job.temp->writeall(0, job.archive.tables.block()) && job.temp->flush()) return true;
  job.context.problems.writingfailed(job.temppath);
  return false;
}

}  // namespace

std::optional<bool> copycompared(packjob& job, const namedinput& member, const namedinput& stored,
                                 std::uint64_t storedat, std::uint64_t at, std::uint64_t length) {
  const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(length, comparechunk));
  if (job.piece.size() < step) job.piece.resize(step);
  if (job.stored.size() < step) job.stored.resize(step);
  bool same = true;
  for (std::uint64_t done = 0; done < length;) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, step));
    const std::span<std::uint8_t> piece(job.piece.data(), size);
    if (!member.file.readexact(done, piece)) {
      job.context.problems.readingfailed(member.path);
      return std::nullopt;
    }
    if (same) {
      const std::span<std::uint8_t> old(job.stored.data(), size);
      if (!stored.file.readexact(storedat + done, old)) {
        job.context.problems.readingfailed(stored.path);
        return std::nullopt;
      }
      same = std::equal(piece.begin(), piece.end(), old.begin());
    }
    if (!job.temp->writeall(at + done, piece)) {
      job.context.problems.writingfailed(job.temppath);
      return std::nullopt;
    }
    done += size;
  }
  return same;
}

bool startpack(packjob& job) {
  rebuildcontext& context = job.context;
  job.oldrecords = readoldrecords(job.archive.tables);
  // Its owner's alone until its commit gives it the archive's access rights:
  // an archive only its owner may read stays so.
  platform::createdfile created = context.fs.create(job.temppath, platform::createkind::rebuild);
  if (created.result != platform::outcome::ok || !created.file) {
    context.problems.writingfailed(job.temppath);
    if (created.leftover) context.problems.deletingfailed(job.temppath);
    return false;
  }
  job.temp = std::move(created.file);
  job.tempid = created.id;
  context.writing.push_back(job.tempid);
  const platform::filestatus tempstatus = context.fs.status(job.temppath);
  if (tempstatus.result != platform::outcome::ok) {
    context.problems.writingfailed(job.temppath);
    discardpack(job);
    return false;
  }
  job.started = tempstatus.changed;
  return true;
}

bool packmember(packjob& job, std::uint32_t file, platform::folderhandle& folder,
                const std::string& name, const std::string& memberpath) {
  job.visited[file] = true;
  job.plannedremovals[file] = noremoval;
  const platform::openedfile opened = folder.openstatus(name);
  if (opened.status.result == platform::outcome::ok)
    return packfound(job, file, memberpath, opened);
  if (opened.status.result != platform::outcome::notfound) {
    job.context.problems.readingfailed(memberpath);
    return false;
  }
  job.context.problems.filenotexists(memberpath);
  // A member that is not there cannot be removed, and "del" says so.
  if (job.context.removing) job.context.problems.deletingfailed(memberpath);
  return carryolddata(job, file);
}

void packedfolder(packjob& job, const joinedname& folder) {
  // The archive's unpacked folder itself goes with the archive, once the
  // rebuild that holds it is done.
  if (job.here == placement::inside && !tree::namesunpackedfolder(folder.name)) {
    job.folders.push_back(folder);
  }
}

bool finishpack(packjob& job) {
  rebuildcontext& context = job.context;
  // Where mods were applied to the archive, the note of what velkor wrote
  // there names the new one before it takes the old one's place: the kept
  // original stays the archive's own (repack/original.h).
  const bool built = carryuncovered(job) && finishtemp(job) &&
                     notenext(context.fs, context.problems, job.archivepath,
                              fingerprintof(job.position, job.archive.tables.block()));
  job.archive.file.reset();
  if (!built) {
    discardpack(job);
    return false;
  }
  // The new archive is held before it takes the old one's place: no other
  // run may find the path free in the middle of this one's removals.
  platform::heldarchive newhold = context.fs.holdarchive(job.temppath);
  if (newhold.result != platform::outcome::ok) {
    context.problems.writingfailed(job.temppath);
    discardpack(job);
    return false;
  }
  job.archive.hold->letgoforreplace();
  stopwriting(job);
  // Only this run's rebuild, and only over the archive this run read: a
  // writer that took no hold may have put its own file at either name.
  const platform::commitresult committed = job.temp->commit(job.archivepath, job.archive.status);
  if (committed.result == platform::outcome::unsupported) {
    // It could not take the archive's access rights: it was never fit to be
    // the archive, and goes.
    context.problems.writingfailed(job.temppath);
    discardpack(job);
    return false;
  }
  if (!committed.named) {
    context.problems.renamingfailed(job.temppath);
    return false;
  }
  job.archive.hold = std::move(newhold.hold);
  // Members go only once the archive holding them is sure to survive a power cut.
  if (committed.result != platform::outcome::ok) {
    context.problems.writingfailed(job.archivepath);
    return false;
  }
  return true;
}

// Only the file this run created goes: one another program put at the same
// name since is none of this run's business.
void discardpack(packjob& job) {
  if (!job.temp) return;
  stopwriting(job);
  const platform::outcome removed = job.temp->discard();
  job.temp.reset();
  if (removed != platform::outcome::ok && removed != platform::outcome::notfound) {
    job.context.problems.deletingfailed(job.temppath);
  }
}

}  // namespace velkor::repack
