#include <array>
#include <unordered_set>

#include "repack/openarchive.h"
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
  bool directory = false;
};

// One rebuild in progress: the old archive open for reading, the temporary
// archive being written, and what to remove once the new archive is in place.
struct packjob {
  repackcontext& context;
  const std::string& parfile;
  const std::string& parfiletemp;
  openedarchive& archive;
  platform::outputfile& temp;
  bool deletingdata;
  std::uint64_t position = archive.tables.dataoffset();
  std::vector<bool> visited = std::vector<bool>(archive.tables.numberoffiles());
  std::vector<removal> removals{};
  std::unordered_set<std::string> plannedfiles{};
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
// current position; only its offset changes. Old data that does not lie
// inside the old archive cannot be moved, and its record stays as it was.
bool carryolddata(packjob& job, std::uint32_t file) {
  archivetables& tables = job.archive.tables;
  const std::uint64_t oldoffset = tables.filefield(file, format::dataoffsetat);
  const std::uint64_t storedsize = tables.filefield(file, format::storedsizeat);
  if (oldoffset + storedsize > job.archive.status.size) return true;
  const std::uint64_t newoffset = job.position;
  if (!fitsat(job, storedsize)) return false;
  if (!place(job, *job.archive.file, oldoffset, storedsize, job.parfile)) return false;
  tables.setfilefield(file, format::dataoffsetat, static_cast<std::uint32_t>(newoffset));
  return true;
}

bool packfound(packjob& job, std::uint32_t file, const std::string& memberpath,
               const platform::openedfile& opened) {
  const platform::filestatus& member = opened.status;
  if (member.kind != platform::entrykind::file) {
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
  if (!place(job, *opened.file, 0, member.size, memberpath)) return false;

  archivetables& tables = job.archive.tables;
  const auto filesize = static_cast<std::uint32_t>(member.size);
  tables.setfilefield(file, format::dataoffsetat, static_cast<std::uint32_t>(newoffset));
  tables.setfilefield(file, format::storedsizeat, filesize);
  tables.setfilefield(file, format::sizeat, filesize);
  tables.setfilefield(file, format::leadingzeroat, 0);
  if (job.deletingdata && !job.context.isenclosing(member.id) &&
      !job.context.unfinished.contains(memberpath) && job.plannedfiles.insert(memberpath).second) {
    job.removals.push_back({memberpath, false});
  }
  return true;
}

bool packmember(packjob& job, std::uint32_t file, platform::folderhandle& folder,
                const std::string& name, const std::string& memberpath) {
  job.visited[file] = true;
  const platform::openedfile opened = folder.openstatus(name);
  if (opened.status.result == platform::outcome::failed) {
    job.context.problems.readingfailed(memberpath);
    return false;
  }
  if (opened.status.result == platform::outcome::ok)
    return packfound(job, file, memberpath, opened);
  job.context.problems.filenotexists(memberpath);
  // A member that is not there cannot be removed, and "del" says so.
  if (job.deletingdata) job.context.problems.deletingfailed(memberpath);
  return carryolddata(job, file);
}

bool packfolders(packjob& job, const std::string& sourcefolder) {
  for (const format::folderentry& entry : job.archive.tables.folders()) {
    const std::string folderpath = joinpath(sourcefolder, entry.name);
    const auto folder = job.context.fs.openfolder(folderpath);
    for (const format::memberentry& member : entry.members()) {
      const std::string memberpath = joinpath(folderpath, member.name);
      if (!packmember(job, member.file, *folder, member.name, memberpath)) return false;
    }
    if (job.deletingdata) job.removals.push_back({folderpath, true});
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

bool finishtemp(packjob& job) {
  const bool written = job.temp.writeall(0, job.archive.tables.block()) && job.temp.flush();
  const bool closed = job.temp.close();
  if (written && closed) return true;
  job.context.problems.writingfailed(job.parfiletemp);
  return false;
}

// True when everything planned went; a folder that still holds files the
// tables do not list stays without a word.
bool removeunpacked(packjob& job) {
  bool removedall = true;
  for (const removal& item : job.removals) {
    if (!item.directory) {
      if (job.context.fs.removefile(item.path)) continue;
      job.context.problems.deletingfailed(item.path);
      removedall = false;
      continue;
    }
    const platform::outcome found = job.context.fs.exists(item.path);
    if (found == platform::outcome::failed) {
      job.context.problems.readingfailed(item.path);
      removedall = false;
    } else if (found == platform::outcome::ok) {
      job.context.fs.removedirectory(item.path);
    }
  }
  return removedall;
}

void discardtemp(repackcontext& context, const std::string& parfiletemp) {
  if (!context.fs.removefile(parfiletemp)) context.problems.deletingfailed(parfiletemp);
}

}  // namespace

bool packer(repackcontext& context, openedarchive& archive, const std::string& parfile,
            const std::string& sourcefolder, const std::string& ndelete) {
  const std::string parfiletemp = parfile + "_temp";
  const auto temp = context.fs.createwrite(parfiletemp);
  if (!temp) {
    context.problems.writingfailed(parfiletemp);
    return false;
  }
  // Before any byte is in it: an archive only its owner may read stays so.
  if (!context.fs.copyaccess(parfile, parfiletemp)) {
    temp->close();
    context.problems.writingfailed(parfiletemp);
    discardtemp(context, parfiletemp);
    return false;
  }

  packjob job{context, parfile, parfiletemp, archive, *temp, deleting(ndelete)};
  const bool built = packfolders(job, sourcefolder) && carryuncovered(job) && finishtemp(job);
  archive.file.reset();
  if (!built) {
    temp->close();
    discardtemp(context, parfiletemp);
    return false;
  }
  // The new archive is held before it takes the old one's place: no other
  // run may find the path free in the middle of this one's removals.
  platform::heldarchive newhold = context.fs.holdarchive(parfiletemp);
  if (newhold.result != platform::outcome::ok) {
    context.problems.writingfailed(parfiletemp);
    discardtemp(context, parfiletemp);
    return false;
  }
  archive.hold->letgoforreplace();
  if (!context.fs.replace(parfiletemp, parfile)) {
    context.problems.renamingfailed(parfiletemp);
    return false;
  }
  archive.hold = std::move(newhold.hold);
  // Members go only once the archive holding them is sure to survive a power cut.
  if (!context.fs.syncdirectoryof(parfile)) {
    context.problems.writingfailed(parfile);
    return false;
  }
  return removeunpacked(job);
}

}  // namespace velkor::repack
