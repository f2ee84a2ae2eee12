#include "repack/walk.h"

#include <vector>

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

// How the walk over an archive's members ended.
enum class walkresult {
  finished,    // every nested archive walked, and its use done
  unfinished,  // some nested archive was not: it is in `context.unfinished`
  stopped,     // a lookup failed in a way that leaves unknown whether a member is nested
};

// An archive's folders as paths in the tree, in table order. Its members'
// paths are joined again when they are used: held for every member, they
// would cost a run of 50,000 members some 7 MiB.
using archiveplan = std::vector<joinedname>;

// Walks the nested archive behind one member, if it has one.
walkresult walknested(rebuildcontext& context, walkuse& use, platform::folderhandle& folder,
                      const std::string& folderpath, const joinedname& member, int depth) {
  const platform::outcome folderfound = folder.exists(member.name + "_folder");
  if (folderfound != platform::outcome::ok && folderfound != platform::outcome::notfound) {
    // The lookup is a read of the folder that holds the member: name that
    // folder, not a "_folder" path that may never have existed.
    context.problems.readingfailed(folderpath);
    return walkresult::stopped;
  }
  // Without a folder beside it a member is used as it is, and using it
  // queries it anyway: most members cost one lookup here, not two.
  if (folderfound == platform::outcome::notfound) return walkresult::finished;
  const platform::filestatus found = context.fs.status(member.path);
  if (found.result != platform::outcome::ok && found.result != platform::outcome::notfound) {
    context.problems.readingfailed(member.path);
    return walkresult::stopped;
  }
  const bool nested = found.result == platform::outcome::ok && !context.isenclosing(found.id) &&
                      !context.iswriting(found.id);
  if (nested && !walkarchive(context, use, member.path, member.path + "_folder", depth + 1)) {
    context.unfinished.insert(member.path);
    return walkresult::unfinished;
  }
  return walkresult::finished;
}

// Plans the tables in order, each folder opened once, and walks every nested
// archive as its member is reached. A name the system cannot read stops the
// walk as a failed lookup would: the archive is then not used.
walkresult plantables(rebuildcontext& context, walkuse& use, const format::archivetables& tables,
                      const std::string& sourcefolder, int depth, archiveplan& plan) {
  walkresult result = walkresult::finished;
  for (const format::folderentry& entry : tables.folders()) {
    const auto folderpath = joinname(context, sourcefolder, entry.name);
    if (!folderpath) return walkresult::stopped;
    plan.push_back(*folderpath);
    const auto folder = context.fs.openfolder(folderpath->path);
    for (const format::memberentry& member : entry.members()) {
      const auto memberpath = joinname(context, folderpath->path, member.name);
      if (!memberpath) return walkresult::stopped;
      const walkresult nested =
          walknested(context, use, *folder, folderpath->path, *memberpath, depth);
      if (nested == walkresult::stopped) return nested;
      if (nested == walkresult::unfinished) result = nested;
    }
  }
  return result;
}

// Uses the archive member by member, each folder opened again; true while
// every call of the use said so, up to its finish.
bool useplanned(rebuildcontext& context, archivevisit& visit, const format::archivetables& tables,
                const archiveplan& plan) {
  if (!visit.begin()) return false;
  std::size_t index = 0;
  for (const format::folderentry& entry : tables.folders()) {
    const joinedname& folder = plan[index++];
    if (!visit.enterfolder(folder)) return false;
    const auto handle = context.fs.openfolder(folder.path);
    for (const format::memberentry& member : entry.members()) {
      // Read before the member is packed, which may write its record anew.
      const std::uint64_t stored = tables.filefield(member.file, format::storedsizeat);
      // Joined once already, while the tables were planned.
      const joinedname memberpath = tree::joinname(folder.path, member.name);
      if (!visit.member(member.file, *handle, memberpath)) return false;
      context.progress.memberdone(stored);
    }
    visit.leavefolder(folder);
  }
  return true;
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

}  // namespace

bool walkarchive(rebuildcontext& context, walkuse& use, const std::string& archivepath,
                 const std::string& sourcefolder, int depth) {
  // An archive named through a link is used where the link leads (its
  // temporary archive beside it): replacing the link would leave the file the
  // game reads as it was, and the link a link no more.
  const platform::resolvedpath target = context.fs.resolvelink(archivepath);
  if (target.result != platform::outcome::ok) {
    context.problems.readingfailed(archivepath);
    return false;
  }
  const archiveplace place{archivepath, target.path, sourcefolder, depth};
  std::optional<format::openedarchive> opened =
      format::openarchive(context.fs, place.path, use.opening(), context.problems);
  if (!opened) return false;
  const auto archive = std::make_shared<format::openedarchive>(std::move(*opened));
  const std::unique_ptr<archivevisit> visit = use.visit(archive, place);

  context.enclosing.push_back(archive->status.id);
  archiveplan plan;
  const walkresult walked = plantables(context, use, archive->tables, sourcefolder, depth, plan);
  enterprogress(context.progress, place.path, archive->tables);
  const bool reached =
      walked != walkresult::stopped && useplanned(context, *visit, archive->tables, plan);
  if (!reached) visit->stop();
  const bool used = reached && visit->finish();
  context.progress.leavearchive();
  context.enclosing.pop_back();
  return walked == walkresult::finished && used;
}

}  // namespace velkor::repack
