#include "repack/rebuild.h"

#include "repack/context.h"
#include "repack/pack.h"
#include "repack/removal.h"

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

bool rebuild(rebuildcontext& context, std::string archivepath, const std::string& sourcefolder,
             int depth);

// How the walk over an archive's members ended.
enum class walkresult {
  finished,    // every nested archive rebuilt and in place
  unfinished,  // some nested archive was not: it is in `context.unfinished`
  stopped,     // a lookup failed in a way that leaves unknown whether a member is nested
};

// Rebuilds the nested archive behind one member, if it has one.
walkresult rebuildnested(rebuildcontext& context, platform::folderhandle& folder,
                         const std::string& folderpath, const std::string& name,
                         const std::string& memberpath, int depth) {
  const platform::outcome folderfound = folder.exists(name + "_folder");
  if (folderfound != platform::outcome::ok && folderfound != platform::outcome::notfound) {
    // The lookup is a read of the folder that holds the member: name that
    // folder, not a "_folder" path that may never have existed.
    context.problems.readingfailed(folderpath);
    return walkresult::stopped;
  }
  // Without a folder beside it a member is packed as it is, and packing it
  // queries it anyway: most members cost one lookup here, not two.
  if (folderfound == platform::outcome::notfound) return walkresult::finished;
  const platform::filestatus member = context.fs.status(memberpath);
  if (member.result != platform::outcome::ok && member.result != platform::outcome::notfound) {
    context.problems.readingfailed(memberpath);
    return walkresult::stopped;
  }
  const bool nested = member.result == platform::outcome::ok && !context.isenclosing(member.id) &&
                      !context.iswriting(member.id);
  if (nested && !rebuild(context, memberpath, memberpath + "_folder", depth + 1)) {
    context.unfinished.insert(memberpath);
    return walkresult::unfinished;
  }
  return walkresult::finished;
}

// One archive's walk. Once its packing failed, the walk goes on only to
// rebuild the nested archives, each a whole job of its own.
struct archivewalk {
  packjob& job;
  bool packing;
  walkresult result = walkresult::finished;

  void stoppacking() {
    packing = false;
    discardpack(job);
  }
};

bool walkmember(archivewalk& walk, platform::folderhandle& folder, const joinedname& folderpath,
                const format::memberentry& member, int depth) {
  rebuildcontext& context = walk.job.context;
  const auto memberpath = joinname(context, folderpath.path, member.name);
  if (!memberpath) return false;
  const walkresult nested =
      rebuildnested(context, folder, folderpath.path, memberpath->name, memberpath->path, depth);
  if (nested == walkresult::stopped) return false;
  if (nested == walkresult::unfinished) walk.result = nested;
  if (walk.packing &&
      !packmember(walk.job, member.file, folder, memberpath->name, memberpath->path)) {
    walk.stoppacking();
  }
  return true;
}

// Walks the tables in order, each folder opened once. A name the system
// cannot read stops the walk as a failed lookup would: the archive is then
// not rebuilt.
walkresult walktables(archivewalk& walk, const std::string& sourcefolder, int depth) {
  rebuildcontext& context = walk.job.context;
  for (const format::folderentry& entry : walk.job.archive.tables.folders()) {
    const auto folderpath = joinname(context, sourcefolder, entry.name);
    if (!folderpath) return walkresult::stopped;
    if (walk.packing && context.removing) {
      walk.job.here = context.placeof(folderpath->path);
      if (walk.job.here == placement::unknown) walk.stoppacking();
    }
    const auto folder = context.fs.openfolder(folderpath->path);
    for (const format::memberentry& member : entry.members()) {
      if (!walkmember(walk, *folder, *folderpath, member, depth)) return walkresult::stopped;
    }
    if (walk.packing) packedfolder(walk.job, *folderpath);
  }
  return walk.result;
}

// Packs the archive at `archivepath`, held and open, while its walk rebuilds
// the archives nested in it; true once it is in place and, with "del", what
// it holds is removed.
bool packwalked(rebuildcontext& context, format::openedarchive& archive,
                const std::string& archivepath, const std::string& sourcefolder, int depth,
                walkresult& walked) {
  packjob job{.context = context, .archivepath = archivepath, .archive = archive};
  archivewalk walk{job, startpack(job)};
  walked = walktables(walk, sourcefolder, depth);
  if (walked == walkresult::stopped) {
    if (walk.packing) discardpack(job);
    return false;
  }
  if (!walk.packing || !finishpack(job)) return false;
  return !context.removing || removeunpacked(job, sourcefolder);
}

bool rebuild(rebuildcontext& context, std::string archivepath, const std::string& sourcefolder,
             int depth) {
  // An archive named through a link is rebuilt where the link leads, its
  // temporary archive beside it: replacing the link would leave the file the
  // game reads as it was, and the link a link no more.
  const platform::resolvedpath target = context.fs.resolvelink(archivepath);
  if (target.result != platform::outcome::ok) {
    context.problems.readingfailed(archivepath);
    return false;
  }
  archivepath = target.path;
  std::optional<format::openedarchive> archive =
      format::openarchive(context.fs, archivepath, format::archiveuse::rebuild, context.problems);
  if (!archive) return false;

  context.enclosing.push_back(archive->status.id);
  walkresult walked = walkresult::finished;
  const bool packed = packwalked(context, *archive, archivepath, sourcefolder, depth, walked);
  context.enclosing.pop_back();

  if (walked == walkresult::stopped) return false;
  if (depth != 0 && context.removing && !removenestedfolder(context, sourcefolder)) return false;
  return walked == walkresult::finished && packed;
}

// Resolves the base folder of the command line, once, for "del".
bool resolvebase(rebuildcontext& context, const std::string& sourcefolder) {
  const platform::resolvedpath resolved = context.fs.resolvefolder(sourcefolder);
  if (resolved.result == platform::outcome::notfound) return true;
  if (resolved.result != platform::outcome::ok || resolved.path.empty()) {
    context.problems.readingfailed(sourcefolder);
    return false;
  }
  context.base = resolved.path;
  return true;
}

}  // namespace

bool rebuildarchive(platform::filesystem& fs, report& problems, const std::string& archive,
                    const std::string& base, bool removing) {
  rebuildcontext context{.fs = fs, .problems = problems, .removing = removing};
  if (removing && !resolvebase(context, base)) return false;
  return rebuild(context, archive, base, 0);
}

}  // namespace velkor::repack
