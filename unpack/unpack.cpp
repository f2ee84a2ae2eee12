#include "unpack/unpack.h"

#include <memory>
#include <optional>
#include <unordered_map>

#include "format/openarchive.h"
#include "platform/comparefile.h"
#include "report/report.h"
#include "tree/tree.h"
#include "unpack/plan.h"
#include "unpack/readahead.h"
#include "unpack/writers.h"

namespace velkor::unpack {

namespace {

using platform::outcome;

std::string parentof(const std::string& path) {
  std::string parent = tree::splitlast(path).first;
  return parent.size() < path.size() ? parent : std::string();
}

// One unpack in progress: the archive open for reading, the base folder
// resolved, and which folders are known to stand inside it.
struct unpackjob {
  platform::filesystem& fs;
  report& problems;
  const std::string& parfile;
  const platform::filestatus& archivestatus;
  platform::inputfile& archive;
  std::string base;
  std::string resolvedbase{};
  // Per folder: whether it stands inside the base folder and may be written
  // into. A folder that may not is reported once.
  std::unordered_map<std::string, bool> folders{};
  // Small new members being written meanwhile, none until the first.
  std::unique_ptr<writers> inhand{};
};

// Threads that write new members: the system makes files in different
// folders side by side, and a few keep it busy while the unpack reads on.
constexpr unsigned writerthreads = 2;

bool makefolders(unpackjob& job, const std::string& folder, bool placed);

// Makes `folder` once its parent stands, the parent first if need be.
bool makewithparent(unpackjob& job, const std::string& folder, bool placed) {
  outcome made = job.fs.makefolder(folder);
  if (made == outcome::notfound) {
    const std::string parent = parentof(folder);
    if (parent.empty()) {
      job.problems.writingfailed(folder);
      return false;
    }
    if (!makefolders(job, parent, placed)) return false;
    made = job.fs.makefolder(folder);
  }
  if (made == outcome::ok) return true;
  job.problems.writingfailed(folder);
  return false;
}

// Where `folder` lies against the base folder, every link followed; a
// missing folder is made once its parent is known to lie inside.
bool placeinside(unpackjob& job, const std::string& folder) {
  const platform::resolvedpath resolved = job.fs.resolvefolder(folder);
  if (resolved.result == outcome::notfound) {
    const std::string parent = parentof(folder);
    if (parent.empty() || !makefolders(job, parent, true)) return false;
    const outcome made = job.fs.makefolder(folder);
    if (made == outcome::ok) return true;
    job.problems.writingfailed(folder);
    return false;
  }
  if (resolved.result != outcome::ok) {
    job.problems.readingfailed(folder);
    return false;
  }
  const tree::placement place = tree::placeunder(job.resolvedbase, resolved.path);
  if (place == tree::placement::base || place == tree::placement::inside) return true;
  // A link out of the base folder: nothing is written through it.
  job.problems.writingfailed(folder);
  return false;
}

// Makes `folder` and whatever it lacks above it. `placed`: below the base
// folder, where only what lies inside it may be written to; the base folder
// itself, and its parents, are made wherever the user named them.
bool makefolders(unpackjob& job, const std::string& folder, bool placed) {
  if (const auto known = job.folders.find(folder); known != job.folders.end()) return known->second;
  const bool made = placed ? placeinside(job, folder) : makewithparent(job, folder, false);
  job.folders[folder] = made;
  return made;
}

// The file at a member's name, left as it is: silent when it holds the
// member's bytes, reported when it holds others.
platform::comparison compareexisting(unpackjob& job, const plannedfile& member) {
  return platform::comparefile(job.fs, member.path, job.archive, member.offset, member.length);
}

void sayexisting(unpackjob& job, const plannedfile& member, platform::comparison found) {
  switch (found) {
    case platform::comparison::same:
      return;
    case platform::comparison::different:
      job.problems.fileexists(member.path);
      return;
    case platform::comparison::filefailed:
      job.problems.readingfailed(member.path);
      return;
    case platform::comparison::againstfailed:
      job.problems.readingfailed(job.parfile);
      return;
  }
}

// Every small member handed over is written and its lines printed: a line
// of the unpack's own waits for this, so that lines keep the tables' order.
// Without `all`, only those written already, and the first batch when as
// many are in hand as may be.
void settle(unpackjob& job, bool all = true) {
  if (!job.inhand) return;
  if (all) job.inhand->send();
  while (std::optional<newfile> file = job.inhand->next(all || job.inhand->full())) {
    if (file->ended == writeend::failed) job.problems.writingfailed(file->path);
    if (file->ended == writeend::unreadable) job.problems.readingfailed(job.parfile);
    if (file->ended == writeend::taken) {
      const plannedfile member{file->path, file->offset, file->length};
      sayexisting(job, member, compareexisting(job, member));
    }
  }
}

void checkexisting(unpackjob& job, const plannedfile& member) {
  const platform::comparison found = compareexisting(job, member);
  if (found == platform::comparison::same) return;
  settle(job);
  sayexisting(job, member, found);
}

// The archive once more, for a writer thread to copy large members from:
// only while it is still the file the unpack read.
archiveopener reopener(unpackjob& job) {
  return [&job]() -> std::unique_ptr<platform::inputfile> {
    platform::openedfile opened = job.fs.openstatus(job.parfile);
    if (opened.status.result != outcome::ok || !opened.file ||
        !platform::samefile(job.archivestatus, opened.status)) {
      return nullptr;
    }
    return std::move(opened.file);
  };
}

// A cut-off never leaves part of a file under a member's name: the new file
// takes it only once written whole, and only while nothing else has it. A
// small member's bytes go to the threads that write new files; a large
// member goes without them, and the thread that writes it copies them.
void writenew(unpackjob& job, const plannedfile& member) {
  const bool large = member.length > readahead::smallread;
  newfile file{member.path,   std::vector<std::uint8_t>(large ? 0 : member.length),
               member.offset, member.length,
               large,         writeend::failed};
  if (!file.bytes.empty() && !job.archive.readexact(member.offset, file.bytes)) {
    settle(job);
    job.problems.readingfailed(job.parfile);
    return;
  }
  if (!job.inhand) job.inhand = std::make_unique<writers>(job.fs, writerthreads, reopener(job));
  settle(job, false);
  job.inhand->add(std::move(file));
}

void writemember(unpackjob& job, platform::folderhandle& folder, const std::string& name,
                 const plannedfile& member) {
  const outcome found = folder.exists(name);
  if (found != outcome::ok && found != outcome::notfound) {
    settle(job);
    job.problems.readingfailed(member.path);
    return;
  }
  // What a run cut off left where files are written under temporary names:
  // a file not yet given its name, or, between the link and the unlink of a
  // move, a second name of one that was. Where files are made without a
  // name, no run leaves one: a file of that name is the user's own.
  const std::string leftover = member.path + temporaryending;
  if (folder.exists(name + temporaryending) == outcome::ok &&
      !job.fs.volume(leftover).unnamedfiles) {
    job.fs.remove(leftover, platform::ifnotheld());
  }
  if (found == outcome::notfound) return writenew(job, member);
  checkexisting(job, member);
}

// Every file the plan holds, for the progress line: nested archives are
// written as files and their members too, so both count.
void enterprogress(progressline& progress, const std::string& parfile, const unpackplan& plan) {
  if (!progress.shown()) return;
  std::uint64_t bytes = 0;
  for (const plannedmember& planned : plan.files) bytes += planned.length;
  progress.enterarchive(parfile, bytes, plan.files.size());
}

void writeplan(unpackjob& job, const unpackplan& plan, progressline& progress) {
  for (const std::string& folder : plan.folders) makefolders(job, folder, true);
  enterprogress(progress, job.parfile, plan);
  std::string current;
  std::unique_ptr<platform::folderhandle> handle;
  for (const plannedmember& planned : plan.files) {
    const plannedfile member = plan.file(planned);
    const auto [folder, name] = tree::splitlast(member.path);
    // A folder met for the first time may print its line.
    if (!job.folders.contains(std::string(folder))) settle(job);
    if (makefolders(job, folder, true)) {
      if (!handle || folder != current) {
        handle = job.fs.openfolder(folder);
        current = folder;
      }
      writemember(job, *handle, name, member);
    }
    progress.memberdone(member.length);
  }
  settle(job);
  progress.leavearchive();
}

}  // namespace

int unpackarchive(platform::filesystem& fs, const std::string& parfile, const std::string& base,
                  std::ostream& out, progressline& progress) {
  report problems(out);
  std::optional<format::openedarchive> archive =
      format::openarchive(fs, parfile, format::archiveuse::read, problems);
  if (!archive) return 1;
  unpackplan plan;
  const planresult planned =
      planarchive(*archive->file, archive->status.size, archive->tables, base, problems, plan);
  if (planned == planresult::damaged) problems.damagedarchive(parfile);
  if (planned != planresult::ok) return 1;

  readahead reader(*archive->file, archive->status.size);
  unpackjob job{fs, problems, parfile, archive->status, reader, base};
  if (!makefolders(job, base, false)) return 1;
  const platform::resolvedpath resolved = fs.resolvefolder(base);
  if (resolved.result != outcome::ok || resolved.path.empty()) {
    problems.readingfailed(base);
    return 1;
  }
  job.resolvedbase = resolved.path;
  writeplan(job, plan, progress);
  return problems.problems() == 0 ? 0 : 1;
}

}  // namespace velkor::unpack
