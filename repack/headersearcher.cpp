#include <algorithm>

#include "repack/openarchive.h"
#include "repack/repack.h"

namespace velkor::repack {

bool deleting(const std::string& ndelete) { return ndelete == "del"; }

std::string joinpath(const std::string& left, const std::string& right) {
  return left + platform::separator + right;
}

namespace {

bool isenclosing(const repackcontext& context, const platform::fileid& id) {
  return std::find(context.enclosing.begin(), context.enclosing.end(), id) !=
         context.enclosing.end();
}

// Rebuilds the nested archive behind one member, if it has one. False when a
// lookup failed in a way that leaves unknown whether it is nested.
bool searchmember(repackcontext& context, platform::folderhandle& folder, const std::string& name,
                  const std::string& memberpath, const std::string& ndelete, int numo) {
  const std::string newfolder = memberpath + "_folder";
  const platform::outcome folderfound = folder.exists(name + "_folder");
  if (folderfound == platform::outcome::failed) {
    context.out.readingfailed(newfolder);
    return false;
  }
  // Without a folder beside it a member is packed as it is, and packing it
  // queries it anyway: most members cost one lookup here, not two.
  if (folderfound == platform::outcome::notfound) return true;
  const platform::filestatus member = context.fs.status(memberpath);
  if (member.result == platform::outcome::failed) {
    context.out.readingfailed(memberpath);
    return false;
  }
  const bool nested = member.result == platform::outcome::ok && !isenclosing(context, member.id);
  if (nested) headersearcher(context, memberpath, newfolder, ndelete, numo + 1);
  return true;
}

// Walks the tables in order; nested archives are rebuilt as they are met.
bool searchtables(repackcontext& context, const format::archivetables& tables,
                  const std::string& sourcefolder, const std::string& ndelete, int numo) {
  for (std::uint32_t folder = 0; folder < tables.numberoffolders(); ++folder) {
    const std::string folderpath = joinpath(sourcefolder, tables.foldername(folder));
    const auto entries = context.fs.openfolder(folderpath);
    const std::uint32_t localindex = tables.localindex(folder);
    for (std::uint32_t j = 0; j < tables.localcount(folder); ++j) {
      const std::string name = tables.filename(localindex + j);
      const std::string memberpath = joinpath(folderpath, name);
      if (!searchmember(context, *entries, name, memberpath, ndelete, numo)) return false;
    }
  }
  return true;
}

}  // namespace

void headersearcher(repackcontext& context, std::string parfile, std::string sourcefolder,
                    std::string ndelete, int numo) {
  std::optional<openedarchive> archive = openarchive(context, parfile);
  if (!archive) return;

  context.enclosing.push_back(archive->status.id);
  const bool walked = searchtables(context, archive->tables, sourcefolder, ndelete, numo);
  // Nothing the walk does changes this archive: its own rebuild is the only
  // one that may replace it, so the tables read for the walk serve it too.
  if (walked) packer(context, *archive, parfile, sourcefolder, ndelete);
  context.enclosing.pop_back();

  if (walked && numo != 0 && deleting(ndelete) &&
      context.fs.exists(sourcefolder) == platform::outcome::ok) {
    context.fs.removedirectory(sourcefolder);  // fails while anything is left in it
  }
}

}  // namespace velkor::repack
