#include "repack/walk.h"

namespace velkor::repack {

std::optional<joinedname> joinname(rebuildcontext& context, const std::string& folder,
                                   const std::string& name) {
  joinedname joined = tree::joinname(folder, name);
  if (joined.readable) return joined;
  context.problems.readingfailed(joined.path);
  return std::nullopt;
}

placement rebuildcontext::placeof(const std::string& folder) {
  const platform::resolvedpath resolved = fs.resolvefolder(folder);
  if (resolved.result == platform::outcome::notfound) return placement::outside;
  if (resolved.result != platform::outcome::ok) {
    problems.readingfailed(folder);
    return placement::unknown;
  }
  return tree::placeunder(base, resolved.path);
}

namespace {

// One archive's walk, and whether its use still goes on.
struct archivewalk {
  rebuildcontext& context;
  walkuse& use;
  archivevisit& visit;
  bool active;
  walkresult result = walkresult::finished;

  void stop() {
    active = false;
    visit.stop();
  }
};

// Walks the nested archive behind one member, if it has one.
walkresult walknested(archivewalk& walk, platform::folderhandle& folder,
                      const std::string& folderpath, const std::string& name,
                      const std::string& memberpath, int depth) {
  rebuildcontext& context = walk.context;
  const platform::outcome folderfound = folder.exists(name + "_folder");
  if (folderfound != platform::outcome::ok && folderfound != platform::outcome::notfound) {
    // The lookup is a read of the folder that holds the member: name that
    // folder, not a "_folder" path that may never have existed.
    context.problems.readingfailed(folderpath);
    return walkresult::stopped;
  }
  // Without a folder beside it a member is used as it is, and using it
  // queries it anyway: most members cost one lookup here, not two.
  if (folderfound == platform::outcome::notfound) return walkresult::finished;
  const platform::filestatus member = context.fs.status(memberpath);
  if (member.result != platform::outcome::ok && member.result != platform::outcome::notfound) {
    context.problems.readingfailed(memberpath);
    return walkresult::stopped;
  }
  const bool nested = member.result == platform::outcome::ok && !context.isenclosing(member.id) &&
                      !context.iswriting(member.id);
  if (nested && !walkarchive(context, walk.use, memberpath, memberpath + "_folder", depth + 1)) {
    context.unfinished.insert(memberpath);
    return walkresult::unfinished;
  }
  return walkresult::finished;
}

bool walkmember(archivewalk& walk, platform::folderhandle& folder, const joinedname& folderpath,
                const format::memberentry& member, int depth) {
  const auto memberpath = joinname(walk.context, folderpath.path, member.name);
  if (!memberpath) return false;
  const walkresult nested =
      walknested(walk, folder, folderpath.path, memberpath->name, memberpath->path, depth);
  if (nested == walkresult::stopped) return false;
  if (nested == walkresult::unfinished) walk.result = nested;
  if (walk.active && !walk.visit.member(member.file, folder, *memberpath)) walk.stop();
  return true;
}

// Walks the tables in order, each folder opened once. A name the system
// cannot read stops the walk as a failed lookup would: the archive is then
// not used.
walkresult walktables(archivewalk& walk, const format::archivetables& tables,
                      const std::string& sourcefolder, int depth) {
  for (const format::folderentry& entry : tables.folders()) {
    const auto folderpath = joinname(walk.context, sourcefolder, entry.name);
    if (!folderpath) return walkresult::stopped;
    if (walk.active && !walk.visit.enterfolder(*folderpath)) walk.stop();
    const auto folder = walk.context.fs.openfolder(folderpath->path);
    for (const format::memberentry& member : entry.members()) {
      // Read before the member is packed, which may write its record anew.
      const std::uint64_t stored = tables.filefield(member.file, format::storedsizeat);
      if (!walkmember(walk, *folder, *folderpath, member, depth)) return walkresult::stopped;
      walk.context.progress.memberdone(stored);
    }
    if (walk.active) walk.visit.leavefolder(*folderpath);
  }
  return walk.result;
}

// What the walk of an archive will visit, for the progress line: every
// member a folder lists, as often as it is listed, by the bytes it is stored in.
void enterprogress(progressline& progress, const std::string& archivepath,
                   const format::archivetables& tables) {
  if (!progress.shown()) return;
  std::uint64_t bytes = 0;
  std::uint64_t members = 0;
  for (const format::folderentry& folder : tables.folders()) {
    for (const format::memberentry& member : folder.members()) {
      bytes += tables.filefield(member.file, format::storedsizeat);
      ++members;
    }
  }
  progress.enterarchive(archivepath, bytes, members);
}

// Uses the archive, held or open as its use wants, while its walk reaches
// the archives nested in it; true once its use is done.
bool usewalked(rebuildcontext& context, walkuse& use, format::openedarchive& archive,
               const std::string& archivepath, const std::string& sourcefolder, int depth,
               walkresult& walked) {
  const std::unique_ptr<archivevisit> visit = use.visit(archive, archivepath, sourcefolder, depth);
  archivewalk walk{context, use, *visit, visit->begin()};
  walked = walktables(walk, archive.tables, sourcefolder, depth);
  if (walked == walkresult::stopped) {
    if (walk.active) visit->stop();
    return false;
  }
  return walk.active && visit->finish();
}

}  // namespace

bool walkarchive(rebuildcontext& context, walkuse& use, std::string archivepath,
                 const std::string& sourcefolder, int depth) {
  // An archive named through a link is used where the link leads (its
  // temporary archive beside it): replacing the link would leave the file the
  // game reads as it was, and the link a link no more.
  const platform::resolvedpath target = context.fs.resolvelink(archivepath);
  if (target.result != platform::outcome::ok) {
    context.problems.readingfailed(archivepath);
    return false;
  }
  archivepath = target.path;
  std::optional<format::openedarchive> archive =
      format::openarchive(context.fs, archivepath, use.opening(), context.problems);
  if (!archive) return false;

  context.enclosing.push_back(archive->status.id);
  enterprogress(context.progress, archivepath, archive->tables);
  walkresult walked = walkresult::finished;
  const bool used = usewalked(context, use, *archive, archivepath, sourcefolder, depth, walked);
  context.progress.leavearchive();
  context.enclosing.pop_back();

  if (walked == walkresult::stopped) return false;
  if (depth != 0 && !use.leavenested(sourcefolder)) return false;
  return walked == walkresult::finished && used;
}

}  // namespace velkor::repack
