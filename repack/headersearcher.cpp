#include "repack/repack.h"

namespace velkor::repack {

bool deleting(const std::string& ndelete) { return ndelete == "del"; }

std::optional<joinedname> joinname(repackcontext& context, const std::string& folder,
                                   const std::string& name) {
  joinedname joined = tree::joinname(folder, name);
  if (joined.readable) return joined;
  context.problems.readingfailed(joined.path);
  return std::nullopt;
}

placement repackcontext::placeof(const std::string& folder) {
  const platform::resolvedpath resolved = fs.resolvefolder(folder);
  if (resolved.result == platform::outcome::notfound) return placement::outside;
  if (resolved.result != platform::outcome::ok) {
    problems.readingfailed(folder);
    return placement::unknown;
  }
  return tree::placeunder(base, resolved.path);
}

platform::outcome removefolder(repackcontext& context, const std::string& folder) {
  const platform::outcome removed = context.fs.removedirectory(folder);
  if (removed != platform::outcome::ok && removed != platform::outcome::notfound &&
      removed != platform::outcome::notempty) {
    context.problems.deletingfailed(folder);
  }
  return removed;
}

namespace {

// How a walk over an archive's members for nested archives ended.
enum class searchresult {
  finished,    // every nested archive rebuilt and in place
  unfinished,  // some nested archive was not: it is in `context.unfinished`
  stopped,     // a lookup failed in a way that leaves unknown whether a member is nested
};

// Rebuilds the nested archive behind one member, if it has one.
searchresult searchmember(repackcontext& context, platform::folderhandle& folder,
                          const std::string& folderpath, const std::string& name,
                          const std::string& memberpath, const std::string& ndelete, int numo) {
  const std::string newfolder = memberpath + "_folder";
  const platform::outcome folderfound = folder.exists(name + "_folder");
  if (folderfound != platform::outcome::ok && folderfound != platform::outcome::notfound) {
    // The lookup is a read of the folder that holds the member: name that
    // folder, not a "_folder" path that may never have existed.
    context.problems.readingfailed(folderpath);
    return searchresult::stopped;
  }
  // Without a folder beside it a member is packed as it is, and packing it
  // queries it anyway: most members cost one lookup here, not two.
  if (folderfound == platform::outcome::notfound) return searchresult::finished;
  const platform::filestatus member = context.fs.status(memberpath);
  if (member.result != platform::outcome::ok && member.result != platform::outcome::notfound) {
    context.problems.readingfailed(memberpath);
    return searchresult::stopped;
  }
  const bool nested = member.result == platform::outcome::ok && !context.isenclosing(member.id);
  if (nested && !headersearcher(context, memberpath, newfolder, ndelete, numo + 1)) {
    context.unfinished.insert(memberpath);
    return searchresult::unfinished;
  }
  return searchresult::finished;
}

// Walks the tables in order; nested archives are rebuilt as they are met. A
// name the system cannot read stops the walk as a failed lookup would: the
// archive is then not rebuilt, so the packer never meets such a name.
searchresult searchtables(repackcontext& context, const format::archivetables& tables,
                          const std::string& sourcefolder, const std::string& ndelete, int numo) {
  searchresult walk = searchresult::finished;
  for (const format::folderentry& entry : tables.folders()) {
    const auto folderpath = joinname(context, sourcefolder, entry.name);
    if (!folderpath) return searchresult::stopped;
    const auto folder = context.fs.openfolder(folderpath->path);
    for (const format::memberentry& member : entry.members()) {
      const auto memberpath = joinname(context, folderpath->path, member.name);
      if (!memberpath) return searchresult::stopped;
      const searchresult found = searchmember(context, *folder, folderpath->path, memberpath->name,
                                              memberpath->path, ndelete, numo);
      if (found == searchresult::stopped) return found;
      if (found == searchresult::unfinished) walk = found;
    }
  }
  return walk;
}

// Removes a nested archive's unpacked folder once its packer has emptied it.
// False while anything stands at its name: a folder that still holds files
// the tables do not list, lies outside the base folder or could not be
// removed, or anything that is no folder (a file, say, or a link that a
// folder removal leaves in place): its archive must then stay beside it too.
bool removenestedfolder(repackcontext& context, const std::string& sourcefolder) {
  const platform::filestatus found = context.fs.status(sourcefolder);
  if (found.result == platform::outcome::notfound) return true;
  if (found.result != platform::outcome::ok) {
    context.problems.readingfailed(sourcefolder);
    return false;
  }
  if (found.kind != platform::entrykind::directory) return false;
  if (context.placeof(sourcefolder) != placement::inside) return false;
  const platform::outcome removed = removefolder(context, sourcefolder);
  if (removed != platform::outcome::ok && removed != platform::outcome::notfound) return false;
  const platform::outcome left = context.fs.exists(sourcefolder);
  if (left == platform::outcome::notfound) return true;
  if (left != platform::outcome::ok) context.problems.readingfailed(sourcefolder);
  return false;
}

// Resolves the base folder of the command line, once, for "del".
bool resolvebase(repackcontext& context, const std::string& sourcefolder) {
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

bool headersearcher(repackcontext& context, std::string parfile, std::string sourcefolder,
                    std::string ndelete, int numo) {
  if (numo == 0 && deleting(ndelete) && !resolvebase(context, sourcefolder)) return false;
  // An archive named through a link is rebuilt where the link leads, its
  // temporary archive beside it: replacing the link would leave the file the
  // game reads as it was, and the link a link no more.
  const platform::resolvedpath target = context.fs.resolvelink(parfile);
  if (target.result != platform::outcome::ok) {
    context.problems.readingfailed(parfile);
    return false;
  }
  parfile = target.path;
  std::optional<format::openedarchive> archive =
      format::openarchive(context.fs, parfile, format::archiveuse::rebuild, context.problems);
  if (!archive) return false;

  context.enclosing.push_back(archive->status.id);
  const searchresult walk = searchtables(context, archive->tables, sourcefolder, ndelete, numo);
  // Nothing the walk does changes this archive: its own rebuild is the only
  // one that may replace it, so the tables read for the walk serve it too.
  const bool packed =
      walk != searchresult::stopped && packer(context, *archive, parfile, sourcefolder, ndelete);
  context.enclosing.pop_back();

  if (walk == searchresult::stopped) return false;
  if (numo != 0 && deleting(ndelete) && !removenestedfolder(context, sourcefolder)) return false;
  return walk == searchresult::finished && packed;
}

}  // namespace velkor::repack
