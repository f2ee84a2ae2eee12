#include "cli/run.h"

#include "cli/onepath.h"
#include "platform/standarderror.h"
#include "platform/standardoutput.h"
#include "repack/apply.h"
#include "repack/original.h"
#include "repack/rebuild.h"
#include "repack/status.h"
#include "tree/tree.h"
#include "unpack/unpack.h"

#ifndef VELKOR_VERSION
#define VELKOR_VERSION "unknown"
#endif

namespace velkor::cli {

namespace {

void printusage(std::ostream& out) {
  out << "Tool for repack of .par files (Binary Domain).\n"
         "Made by: Torvane (https://torvane.example)\n"
         "Use: velkor path\\file.par basepath del (del command will erase unpacked data, to "
         "not delete files use nodel)\n";
  out << "Example: velkor C:\\binarydomain\\data.par C:\\binarydomain del\n";
  // The example's basepath is the game folder, where a rebuild would pack a
  // game file that shares a root member's name, and "del" remove it.
  out << "basepath is the folder the archive was unpacked into (--unpack makes one), never the "
         "game folder itself.\n";
  out.flush();
}

// The forms other than the rebuild, after the usage text when help is asked
// for or one of them is called wrongly.
void printotherforms(std::ostream& out) {
  out << "Unpack: velkor --unpack path\\file.par basepath (writes every member into basepath, "
         "as the rebuild reads them)\n"
         "List: velkor --list path\\file.par\n"
         "Status: velkor --status path\\file.par basepath (shows what a rebuild would take "
         "from basepath, writes nothing)\n"
         "Archive alone (dropped on velkor): velkor path\\file.par (unpacks it into "
         "path\\file.par_folder; with that folder beside it, shows the status instead)\n"
         "Folder alone (dropped on velkor): velkor path\\file.par_folder (rebuilds "
         "path\\file.par from it, as with nodel)\n"
         "Apply: velkor --apply path\\file.par modfolder [modfolder...] (takes each member a mod "
         "folder holds from the last one, keeps the original as file.par.orig)\n"
         "Dry run: velkor --apply --dry-run path\\file.par modfolder [modfolder...] (shows what "
         "an apply would take, writes nothing)\n"
         "Restore: velkor --restore path\\file.par (puts file.par.orig back)\n";
  out.flush();
}

// `--unpack`, `--list`, `--status`, `--apply` or `--restore` with missing or extra arguments: the
// user was reaching for one of the other forms, so they are shown too.
int wrongotherform(std::ostream& out) {
  printusage(out);
  printotherforms(out);
  return exitwrongcall;
}

}  // namespace

int wrongcall(std::ostream& out) {
  printusage(out);
  return exitwrongcall;
}

namespace {

// Standard error as the platform finds it when it is a terminal, and the
// clock that paces the line.
class standarderror final : public progressterminal {
 public:
  standarderror(std::ostream& terminal, const millisecondclock& clock)
      : terminal_(terminal), clock_(clock) {}
  std::uint64_t milliseconds() override { return clock_(); }
  std::size_t columns() override { return platform::standarderrorcolumns(); }
  std::ostream& stream() override { return terminal_; }
  void erasetoend() override { platform::erasestandarderrorrow(); }

 private:
  std::ostream& terminal_;
  const millisecondclock& clock_;
};

// Runs with a progress line where standard error is a terminal; the line is
// gone from it once this returns.
int runshowingprogress(const std::vector<std::string>& args, platform::filesystem& fs,
                       std::ostream& out, const millisecondclock& clock) {
  std::ostream* const terminal = platform::standarderrorterminal();
  if (terminal == nullptr) return run(args, fs, out);
  standarderror error(*terminal, clock);
  progressline progress(error);
  besideprogress beside(out, progress);
  std::ostream shown(&beside);
  const int status = run(args, fs, shown, progress);
  shown.flush();
  return status;
}

}  // namespace

int runwithstandardoutput(const std::optional<std::vector<std::string>>& args,
                          platform::filesystem& fs) {
  return runwithstandardoutput(args, fs, platform::steadymilliseconds);
}

int runwithstandardoutput(const std::optional<std::vector<std::string>>& args,
                          platform::filesystem& fs, const millisecondclock& clock) {
  std::ostream& out = platform::standardoutput();
  const int status = args ? runshowingprogress(*args, fs, out, clock) : wrongcall(out);
  out.flush();
  platform::waitbeforeownwindowcloses();
  return status;
}

namespace {

// A lookup that failed says nothing about whether the path is there.
bool lookupfailed(platform::outcome found) {
  return found != platform::outcome::ok && found != platform::outcome::notfound;
}

// The archive must not be a folder, nor its base folder a file: a slip,
// most often the two given the other way round. False, with its line, when
// either is.
bool ofkinds(platform::filesystem& fs, report& problems, const platform::filestatus& archive,
             const std::string& parfile, const std::string& sourcefolder) {
  const platform::filestatus folder = fs.status(sourcefolder);
  if (folder.result != platform::outcome::ok) {
    if (lookupfailed(folder.result)) problems.readingfailed(sourcefolder);
    if (!lookupfailed(folder.result)) problems.inputsmissing(parfile, sourcefolder);
    return false;
  }
  const bool archiveisfolder = archive.kind == platform::entrykind::directory;
  const bool folderisfile = folder.kind == platform::entrykind::file;
  if (archiveisfolder && folderisfile) {
    problems.swapped(parfile, sourcefolder);
  } else if (archiveisfolder) {
    problems.archiveisfolder(parfile);
  } else if (folderisfile) {
    problems.baseisfile(sourcefolder);
  }
  return !archiveisfolder && !folderisfile;
}

// Both paths must be there, each of its kind, before the rebuild or the
// status begins; false, with its line, when either is not or cannot be
// looked up.
bool inputsthere(platform::filesystem& fs, report& problems, const std::string& parfile,
                 const std::string& sourcefolder) {
  const platform::filestatus archivefound = fs.status(parfile);
  const platform::outcome folderfound = fs.exists(sourcefolder);
  if (lookupfailed(archivefound.result) || lookupfailed(folderfound)) {
    problems.readingfailed(lookupfailed(archivefound.result) ? parfile : sourcefolder);
    return false;
  }
  if (archivefound.result != platform::outcome::ok || folderfound != platform::outcome::ok) {
    problems.inputsmissing(parfile, sourcefolder);
    return false;
  }
  return ofkinds(fs, problems, archivefound, parfile, sourcefolder);
}

// The archive must be there and each mod a folder before an apply begins;
// false, with its line, when one is not or cannot be looked up.
bool modsthere(platform::filesystem& fs, report& problems, const std::string& parfile,
               const std::vector<std::string>& mods) {
  const platform::outcome archivefound = fs.status(parfile).result;
  if (lookupfailed(archivefound)) {
    problems.readingfailed(parfile);
    return false;
  }
  for (const std::string& mod : mods) {
    const platform::filestatus found = fs.status(mod);
    if (lookupfailed(found.result)) {
      problems.readingfailed(mod);
      return false;
    }
    if (archivefound != platform::outcome::ok || found.result != platform::outcome::ok ||
        found.kind != platform::entrykind::directory) {
      problems.inputsmissing(parfile, mod);
      return false;
    }
  }
  return true;
}

// `--apply [--dry-run] ARCHIVE MOD...`.
int applymods(const std::vector<std::string>& args, platform::filesystem& fs, std::ostream& out,
              progressline& progress) {
  const bool dryrun = args.size() > 2 && args[2] == "--dry-run";
  const std::size_t archiveat = dryrun ? 3 : 2;
  if (args.size() < archiveat + 2) return wrongotherform(out);
  const std::string& parfile = args[archiveat];
  const std::vector<std::string> mods(args.begin() + static_cast<std::ptrdiff_t>(archiveat) + 1,
                                      args.end());
  report problems(out);
  if (!modsthere(fs, problems, parfile, mods)) return exitproblem;
  bool done = false;
  if (dryrun) {
    applylines lines(out);
    done = repack::dryrunmods(fs, problems, lines, parfile, mods);
  } else {
    done = repack::applymods(fs, problems, progress, parfile, mods);
  }
  return done && problems.problems() == 0 ? exitdone : exitproblem;
}

int restore(const std::string& parfile, platform::filesystem& fs, std::ostream& out) {
  report problems(out);
  const platform::outcome found = fs.status(parfile).result;
  if (found != platform::outcome::ok) {
    if (lookupfailed(found)) {
      problems.readingfailed(parfile);
    } else {
      problems.filenotexists(parfile);
    }
    return exitproblem;
  }
  const bool done = repack::restorearchive(fs, problems, parfile);
  return done && problems.problems() == 0 ? exitdone : exitproblem;
}

int showstatus(platform::filesystem& fs, const std::string& parfile,
               const std::string& sourcefolder, std::ostream& out, progressline& progress) {
  report problems(out);
  if (!inputsthere(fs, problems, parfile, sourcefolder)) return exitproblem;
  statuslines lines(out);
  const bool read = repack::statusofarchive(fs, problems, lines, progress, parfile, sourcefolder);
  return read && problems.problems() == 0 ? exitdone : exitproblem;
}

int rebuild(platform::filesystem& fs, const std::string& parfile, const std::string& sourcefolder,
            bool removing, std::ostream& out, progressline& progress) {
  report problems(out);
  if (!inputsthere(fs, problems, parfile, sourcefolder)) return exitproblem;
  repack::rebuildarchive(fs, problems, progress, parfile, sourcefolder, removing);
  return problems.problems() == 0 ? exitdone : exitproblem;
}

// An archive or its folder given alone, as a drop gives it, is the call
// that what lies there asks for; anything else is a call missing its base
// folder.
int runonepath(platform::filesystem& fs, const std::string& path, std::ostream& out,
               progressline& progress) {
  const onepath call = readonepath(fs, path);
  switch (call.what) {
    case onepath::meaning::nothing:
      return wrongcall(out);
    case onepath::meaning::unreadable:
      report(out).readingfailed(call.failed);
      return exitproblem;
    case onepath::meaning::unpack:
      return unpack::unpackarchive(fs, call.archive, call.folder, out, progress);
    case onepath::meaning::rebuild:
      return rebuild(fs, call.archive, call.folder, false, out, progress);
    case onepath::meaning::status:
      break;
  }
  const int status = showstatus(fs, call.archive, call.folder, out, progress);
  if (status == exitdone) {
    statuslines(out).howtopack(tree::splitlast(call.folder).second, call.archive, call.folder);
  }
  return status;
}

bool askshelp(const std::string& argument) {
  return argument == "-h" || argument == "--help" || argument == "/?";
}

// A question about the tool: its usage, or its version. Given anything
// after it, the call is a slip and the other forms are shown.
int answer(const std::vector<std::string>& args, std::ostream& out) {
  if (args.size() > 2) return wrongotherform(out);
  if (args[1] == "--version") {
    out << "velkor " VELKOR_VERSION "\n";
    return exitdone;
  }
  printusage(out);
  printotherforms(out);
  return exitdone;
}

}  // namespace

int run(const std::vector<std::string>& args, platform::filesystem& fs, std::ostream& out) {
  progressline none;
  return run(args, fs, out, none);
}

int run(const std::vector<std::string>& args, platform::filesystem& fs, std::ostream& out,
        progressline& progress) {
  if (args.size() <= 1) {
    printusage(out);
    return exitdone;
  }
  // These are never an archive's path: such an archive is reached as "./--unpack".
  if (args[1] == "--unpack") {
    if (args.size() != 4) return wrongotherform(out);
    return unpack::unpackarchive(fs, args[2], args[3], out, progress);
  }
  if (args[1] == "--list") {
    if (args.size() != 3) return wrongotherform(out);
    return unpack::listarchive(fs, args[2], out);
  }
  if (args[1] == "--status") {
    if (args.size() != 4) return wrongotherform(out);
    return showstatus(fs, args[2], args[3], out, progress);
  }
  if (args[1] == "--apply") return applymods(args, fs, out, progress);
  if (args[1] == "--restore") {
    if (args.size() != 3) return wrongotherform(out);
    return restore(args[2], fs, out);
  }
  if (askshelp(args[1]) || args[1] == "--version") return answer(args, out);
  // No path is read as an option mistyped ("--Unpack", "-unpack"): such a
  // file is reached as "./-name".
  if (args[1].starts_with('-')) return wrongotherform(out);
  if (args.size() == 2) return runonepath(fs, args[1], out, progress);
  // Without a third argument nothing is removed, as with "nodel".
  const bool removing = args.size() > 3 && asksremoval(args[3]);
  return rebuild(fs, args[1], args[2], removing, out, progress);
}

}  // namespace velkor::cli
