#include "repack/openarchive.h"
#include "repack/repack.h"

namespace velkor::repack {

bool deleting(const std::string& ndelete) { return ndelete == "del"; }

std::string joinpath(const std::string& left, const std::string& right) {
  return left + platform::separator + right;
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
                          const std::string& name, const std::string& memberpath,
                          const std::string& ndelete, int numo) {
  const std::string newfolder = memberpath + "_folder";
  const platform::outcome folderfound = folder.exists(name + "_folder");
  if (folderfound == platform::outcome::failed) {
    context.problems.readingfailed(newfolder);
    return searchresult::stopped;
  }
  // Without a folder beside it a member is packed as it is, and packing it
  // queries it anyway: most members cost one lookup here, not two.
  if (folderfound == platform::outcome::notfound) return searchresult::finished;
  const platform::filestatus member = context.fs.status(memberpath);
  if (member.result == platform::outcome::failed) {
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

// Walks the tables in order; nested archives are rebuilt as they are met.
searchresult searchtables(repackcontext& context, const format::archivetables& tables,
                          const std::string& sourcefolder, const std::string& ndelete, int numo) {
  searchresult walk = searchresult::finished;
  for (const format::folderentry& entry : tables.folders()) {
    const std::string folderpath = joinpath(sourcefolder, entry.name);
    const auto folder = context.fs.openfolder(folderpath);
    for (const format::memberentry& member : entry.members()) {
      const std::string memberpath = joinpath(folderpath, member.name);
      const searchresult found =
          searchmember(context, *folder, member.name, memberpath, ndelete, numo);
      if (found == searchresult::stopped) return found;
      if (found == searchresult::unfinished) walk = found;
    }
  }
  return walk;
}

// Removes a nested archive's unpacked folder once its packer has emptied it.
// False while the folder stays (it still holds files the tables do not list,
// or the removal failed): its archive must then stay beside it too.
bool removenestedfolder(repackcontext& context, const std::string& sourcefolder) {
  const platform::outcome found = context.fs.exists(sourcefolder);
  if (found == platform::outcome::failed) {
    context.problems.readingfailed(sourcefolder);
    return false;
  }
  return found == platform::outcome::notfound || context.fs.removedirectory(sourcefolder);
}

}  // namespace

bool headersearcher(repackcontext& context, std::string parfile, std::string sourcefolder,
                    std::string ndelete, int numo) {
  // An archive named through a link is rebuilt where the link leads, its
  // temporary archive beside it: replacing the link would leave the file the
  // game reads as it was, and the link a link no more.
  const platform::resolvedpath target = context.fs.resolvelink(parfile);
  if (target.result != platform::outcome::ok) {
    context.problems.readingfailed(parfile);
    return false;
  }
  parfile = target.path;
  std::optional<openedarchive> archive = openarchive(context, parfile);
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
