#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "platform/comparefile.h"
#include "repack/repack.h"

namespace velkor::repack {

namespace {

using format::archivetables;
using platform::copyresult;

// The one source of every padding byte.
const std::array<std::uint8_t, format::alignment> paddbuff{};

constexpr std::uint64_t limit32 = std::uint64_t{1} << 32;

struct removal {
  std::string path;
  std::uint32_t file = 0;  // the record a member's removal belongs to
  // A file is removed only while it is still the one that was packed.
  platform::filestatus packed{};
};

constexpr std::size_t noremoval = static_cast<std::size_t>(-1);

// The first 16 bytes of a file record as the old archive holds them.
struct oldrecord {
  std::uint32_t leadingzero;
  std::uint32_t size;
  std::uint32_t storedsize;
  std::uint32_t dataoffset;
};

std::vector<oldrecord> readoldrecords(const archivetables& tables) {
  std::vector<oldrecord> records;
  records.reserve(tables.numberoffiles());
  for (std::uint32_t file = 0; file < tables.numberoffiles(); ++file) {
    records.push_back({tables.filefield(file, format::leadingzeroat),
                       tables.filefield(file, format::sizeat),
                       tables.filefield(file, format::storedsizeat),
                       tables.filefield(file, format::dataoffsetat)});
  }
  return records;
}

// One rebuild in progress: the old archive open for reading, the temporary
// archive being written, and what to remove once the new archive is in place.
struct packjob {
  repackcontext& context;
  const std::string& parfile;
  const std::string& parfiletemp;
  format::openedarchive& archive;
  platform::outputfile& temp;
  platform::fileid tempid;
  bool deletingdata;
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
  std::vector<oldrecord> oldrecords = readoldrecords(archive.tables);
  std::vector<removal> removals{};
  // The archive's own folders that lie inside the base folder, in table order.
  std::vector<joinedname> folders{};
  // Per record, the removal its last visit planned: only a member whose
  // content the final record points at may go.
  std::vector<std::size_t> plannedremoval =
      std::vector<std::size_t>(archive.tables.numberoffiles(), noremoval);
};

// Checks that a member of `filesize` bytes placed at `position` keeps every
// offset and the archive's end within 32 bits.
bool fitsat(packjob& job, std::uint64_t filesize) {
  if (job.position + filesize <= limit32 && job.position < limit32) return true;
  job.context.problems.archivetoolarge(job.parfile);
  return false;
}

// Copies `filesize` bytes to `position`, pads to the next boundary, and moves
// `position` past them.
bool place(packjob& job, platform::inputfile& from, std::uint64_t fromoffset,
           std::uint64_t filesize, const std::string& frompath) {
  const copyresult copied =
      job.context.fs.copyrange(from, fromoffset, job.temp, job.position, filesize);
  if (copied == copyresult::readfailed) job.context.problems.readingfailed(frompath);
  if (copied == copyresult::writefailed) job.context.problems.writingfailed(job.parfiletemp);
  if (copied != copyresult::ok) return false;
  const std::uint64_t auxilary = format::roundup(filesize);
  const std::span<const std::uint8_t> padding(paddbuff.data(), auxilary - filesize);
  if (!job.temp.writeall(job.position + filesize, padding)) {
    job.context.problems.writingfailed(job.parfiletemp);
    return false;
  }
  job.position += auxilary;
  return true;
}

// A record whose member is not in the tree keeps its old data, moved to the
// current position, and its old record with the new offset. Old data that
// does not lie inside the old archive cannot be moved, and its record stays
// as it was.
bool carryolddata(packjob& job, std::uint32_t file) {
  archivetables& tables = job.archive.tables;
  const oldrecord& old = job.oldrecords[file];
  tables.setfilefield(file, format::leadingzeroat, old.leadingzero);
  tables.setfilefield(file, format::sizeat, old.size);
  tables.setfilefield(file, format::storedsizeat, old.storedsize);
  tables.setfilefield(file, format::dataoffsetat, old.dataoffset);
  const std::uint64_t storedsize = old.storedsize;
  if (old.dataoffset + storedsize > job.archive.status.size) return true;
  const std::uint64_t newoffset = job.position;
  if (!fitsat(job, storedsize)) return false;
  if (!place(job, *job.archive.file, old.dataoffset, storedsize, job.parfile)) return false;
  tables.setfilefield(file, format::dataoffsetat, static_cast<std::uint32_t>(newoffset));
  return true;
}

// A member unpacked as stored from a record flagged compressed, and not
// edited since, holds the old record's stored bytes exactly: its record keeps
// the flag and both sizes, or the game would read compressed bytes as plain.
// Only such records are compared. Nothing when a read failed, with its line.
std::optional<bool> unchangedstored(packjob& job, std::uint32_t file, const std::string& memberpath,
                                    const platform::openedfile& opened) {
  const oldrecord& old = job.oldrecords[file];
  if (old.leadingzero == 0 || opened.status.size != old.storedsize || !opened.file) return false;
  if (std::uint64_t{old.dataoffset} + old.storedsize > job.archive.status.size) return false;
  switch (
      platform::comparebytes(*opened.file, 0, *job.archive.file, old.dataoffset, old.storedsize)) {
    case platform::comparison::same:
      return true;
    case platform::comparison::different:
      return false;
    case platform::comparison::filefailed:
      job.context.problems.readingfailed(memberpath);
      return std::nullopt;
    case platform::comparison::againstfailed:
      job.context.problems.readingfailed(job.parfile);
      return std::nullopt;
  }
  return std::nullopt;
}

bool packfound(packjob& job, std::uint32_t file, const std::string& memberpath,
               const platform::openedfile& opened) {
  const platform::filestatus& member = opened.status;
  // A member that names the temporary archive would be read while it is written.
  if (member.kind != platform::entrykind::file || member.id == job.tempid) {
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
  const std::optional<bool> unchanged = unchangedstored(job, file, memberpath, opened);
  if (!unchanged) return false;
  if (!place(job, *opened.file, 0, member.size, memberpath)) return false;

  archivetables& tables = job.archive.tables;
  const oldrecord& old = job.oldrecords[file];
  const auto filesize = static_cast<std::uint32_t>(member.size);
  tables.setfilefield(file, format::dataoffsetat, static_cast<std::uint32_t>(newoffset));
  tables.setfilefield(file, format::storedsizeat, *unchanged ? old.storedsize : filesize);
  tables.setfilefield(file, format::sizeat, *unchanged ? old.size : filesize);
  tables.setfilefield(file, format::leadingzeroat, *unchanged ? old.leadingzero : 0);
  if ((job.here == placement::base || job.here == placement::inside) &&
      !job.context.isenclosing(member.id) && !job.context.unfinished.contains(memberpath)) {
    job.plannedremoval[file] = job.removals.size();
    job.removals.push_back({memberpath, file, member});
  }
  return true;
}

bool packmember(packjob& job, std::uint32_t file, platform::folderhandle& folder,
                const std::string& name, const std::string& memberpath) {
  job.visited[file] = true;
  job.plannedremoval[file] = noremoval;
  const platform::openedfile opened = folder.openstatus(name);
  if (opened.status.result == platform::outcome::ok)
    return packfound(job, file, memberpath, opened);
  if (opened.status.result != platform::outcome::notfound) {
    job.context.problems.readingfailed(memberpath);
    return false;
  }
  job.context.problems.filenotexists(memberpath);
  // A member that is not there cannot be removed, and "del" says so.
  if (job.deletingdata) job.context.problems.deletingfailed(memberpath);
  return carryolddata(job, file);
}

bool packfolders(packjob& job, const std::string& sourcefolder) {
  for (const format::folderentry& entry : job.archive.tables.folders()) {
    const auto folderpath = joinname(job.context, sourcefolder, entry.name);
    if (!folderpath) return false;
    if (job.deletingdata) {
      job.here = job.context.placeof(folderpath->path);
      if (job.here == placement::unknown) return false;
    }
    const auto folder = job.context.fs.openfolder(folderpath->path);
    for (const format::memberentry& member : entry.members()) {
      const auto memberpath = joinname(job.context, folderpath->path, member.name);
      if (!memberpath) return false;
      if (!packmember(job, member.file, *folder, memberpath->name, memberpath->path)) return false;
    }
    // The archive's unpacked folder itself goes with the archive, once the
    // rebuild that holds it is done.
    if (job.here == placement::inside && !tree::namesunpackedfolder(folderpath->name)) {
      job.folders.push_back(*folderpath);
    }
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
  if (job.temp.writeall(0, job.archive.tables.block()) && job.temp.flush()) return true;
  job.context.problems.writingfailed(job.parfiletemp);
  return false;
}

// Drops the removals of members whose record a later visit took over (their
// content is in no record now) and a second removal of the same path.
void keepfinalremovals(packjob& job) {
  std::unordered_set<std::string> planned;
  std::vector<removal> kept;
  for (std::size_t index = 0; index < job.removals.size(); ++index) {
    removal& item = job.removals[index];
    if (job.plannedremoval[item.file] != index || !planned.insert(item.path).second) continue;
    kept.push_back(std::move(item));
  }
  job.removals = std::move(kept);
}

// Removes members once the new archive is in place. A save in place that
// keeps a member's size may keep its change time too where the file system
// stamps coarsely or not at all: there a member goes only once its bytes
// match what the new archive holds for it. Where every write is stamped at a
// fine step, a member whose change time lies clearly before the rebuild
// began would show any later save in a newer time, and goes after the status
// check alone.
class memberremover {
 public:
  explicit memberremover(packjob& job) : job_(job) {}

  // True when the member went; a member that stays is reported, but for an
  // archive that cannot be read back, which is reported once.
  bool remove(const removal& item) {
    platform::filesystem& fs = job_.context.fs;
    platform::outcome removed = platform::outcome::failed;
    if (!mustcompare(item)) {
      removed = fs.removeifsame(item.path, item.packed);
    } else if (platform::inputfile* const archive = newarchive()) {
      const std::uint64_t offset = job_.archive.tables.filefield(item.file, format::dataoffsetat);
      removed = fs.removeifsamebytes(item.path, item.packed, *archive, offset);
    } else {
      return false;
    }
    if (removed == platform::outcome::ok) return true;
    job_.context.problems.deletingfailed(item.path);
    return false;
  }

 private:
  bool mustcompare(const removal& item) {
    if (!archivewindow_) archivewindow_ = job_.context.fs.changewindow(job_.parfile);
    if (!*archivewindow_) return true;
    const auto [known, added] = windows_.try_emplace(item.packed.id.volume);
    if (added) known->second = job_.context.fs.changewindow(item.path);
    if (!known->second) return true;
    const std::uint64_t window = std::max(*known->second, **archivewindow_);
    return item.packed.changed + window >= job_.started;
  }

  // The new archive, opened at the first comparison; null when what stands
  // at its path cannot be read or is not the file this run wrote.
  platform::inputfile* newarchive() {
    if (!opened_) {
      archive_ = job_.context.fs.openstatus(job_.parfile);
      opened_ = true;
      if (archive_.status.result != platform::outcome::ok || archive_.status.id != job_.tempid) {
        archive_.file.reset();
      }
      if (!archive_.file) job_.context.problems.readingfailed(job_.parfile);
    }
    return archive_.file.get();
  }

  packjob& job_;
  // The window of the archive's own file system, whose clock `started` is
  // read from, once asked.
  std::optional<std::optional<std::uint64_t>> archivewindow_;
  // Each volume's window, asked once for the first member on it.
  std::unordered_map<std::uint64_t, std::optional<std::uint64_t>> windows_;
  bool opened_ = false;
  platform::openedfile archive_;
};

// Removes the folder at `path` if it is there; false when a failure was
// reported. `removed` tells whether it went.
bool removeonefolder(repackcontext& context, const std::string& path, bool& removed) {
  removed = false;
  const platform::outcome found = context.fs.exists(path);
  if (found == platform::outcome::notfound) return true;
  if (found != platform::outcome::ok) {
    context.problems.readingfailed(path);
    return false;
  }
  const platform::outcome result = removefolder(context, path);
  removed = result == platform::outcome::ok;
  return removed || result == platform::outcome::notfound || result == platform::outcome::notempty;
}

// A folder the removal step tries: one of the archive's own, or one that
// holds such a folder and may be left empty by this run.
struct folderstep {
  std::string name;  // as the tables give it, or cut from such a name
  std::string path;
  bool own;
};

// Removes the archive's folders deepest first, so that a folder goes after
// the folders it held, and then each folder this run emptied of its last
// folder, up to the archive's unpacked folder. A folder that still holds
// anything stays without a word: it may hold files no table lists.
bool removefolders(packjob& job, const std::string& sourcefolder) {
  std::map<std::size_t, std::vector<folderstep>, std::greater<>> bydepth;
  std::set<std::vector<std::string>> known;
  for (const joinedname& folder : job.folders) {
    const std::vector<std::string> parts = tree::folderparts(folder.name);
    if (known.insert(parts).second)
      bydepth[parts.size()].push_back({folder.name, folder.path, true});
  }
  bool removedall = true;
  // A deeper folder only ever adds steps to shallower depths, which come later.
  for (auto& [depth, steps] : bydepth) {
    for (std::size_t index = 0; index < steps.size(); ++index) {
      const folderstep step = steps[index];
      if (!step.own) {
        const placement where = job.context.placeof(step.path);
        if (where == placement::unknown) removedall = false;
        if (where != placement::inside) continue;
      }
      bool removed = false;
      if (!removeonefolder(job.context, step.path, removed)) removedall = false;
      if (!removed) continue;
      const std::optional<std::string> holder = tree::enclosingfoldername(step.name);
      if (!holder || tree::namesunpackedfolder(*holder)) continue;
      if (!known.insert(tree::folderparts(*holder)).second) continue;
      bydepth[depth - 1].push_back({*holder, joinpath(sourcefolder, *holder), false});
    }
  }
  return removedall;
}

// True when everything planned went. A member saved again since it was
// packed stays, and is reported: the archive holds the earlier content.
bool removeunpacked(packjob& job, const std::string& sourcefolder) {
  bool removedall = true;
  memberremover members(job);
  for (const removal& item : job.removals) {
    if (!members.remove(item)) removedall = false;
  }
  return removefolders(job, sourcefolder) && removedall;
}

// Only the file this run created goes: one another program put at the same
// name since is none of this run's business.
void discardtemp(repackcontext& context, platform::outputfile& temp,
                 const std::string& parfiletemp) {
  const platform::outcome removed = context.fs.removecreated(temp, parfiletemp);
  temp.close();
  if (removed != platform::outcome::ok && removed != platform::outcome::notfound) {
    context.problems.deletingfailed(parfiletemp);
  }
}

}  // namespace

bool packer(repackcontext& context, format::openedarchive& archive, const std::string& parfile,
            const std::string& sourcefolder, const std::string& ndelete) {
  const std::string parfiletemp = parfile + "_temp";
  const platform::createdfile created = context.fs.createwrite(parfiletemp);
  if (created.result != platform::outcome::ok || !created.file) {
    context.problems.writingfailed(parfiletemp);
    return false;
  }
  platform::outputfile& temp = *created.file;
  // Before any byte is in it: an archive only its owner may read stays so.
  if (!context.fs.copyaccess(parfile, parfiletemp)) {
    context.problems.writingfailed(parfiletemp);
    discardtemp(context, temp, parfiletemp);
    return false;
  }

  const platform::filestatus tempstatus = context.fs.status(parfiletemp);
  if (tempstatus.result != platform::outcome::ok) context.problems.writingfailed(parfiletemp);
  packjob job{context, parfile, parfiletemp, archive, temp, created.id, deleting(ndelete)};
  job.started = tempstatus.changed;
  const bool built = tempstatus.result == platform::outcome::ok && packfolders(job, sourcefolder) &&
                     carryuncovered(job) && finishtemp(job);
  archive.file.reset();
  if (!built) {
    discardtemp(context, temp, parfiletemp);
    return false;
  }
  // The new archive is held before it takes the old one's place: no other
  // run may find the path free in the middle of this one's removals.
  platform::heldarchive newhold = context.fs.holdarchive(parfiletemp);
  if (newhold.result != platform::outcome::ok) {
    context.problems.writingfailed(parfiletemp);
    discardtemp(context, temp, parfiletemp);
    return false;
  }
  archive.hold->letgoforreplace();
  // Only this run's rebuild, and only over the archive this run read: a
  // writer that took no hold may have put its own file at either name.
  if (context.fs.replace(temp, parfiletemp, parfile, archive.status) != platform::outcome::ok) {
    context.problems.renamingfailed(parfiletemp);
    return false;
  }
  archive.hold = std::move(newhold.hold);
  // Members go only once the archive holding them is sure to survive a power cut.
  if (!temp.close() || !context.fs.syncdirectoryof(parfile)) {
    context.problems.writingfailed(parfile);
    return false;
  }
  keepfinalremovals(job);
  return removeunpacked(job, sourcefolder);
}

}  // namespace velkor::repack
