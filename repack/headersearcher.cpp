#include <algorithm>

#include "platform/encoding.h"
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
                  const std::string& memberpath, const std::string& ndelete, int numo,
                  bool& nestedfinished) {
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
  if (nested && !headersearcher(context, memberpath, newfolder, ndelete, numo + 1)) {
    context.unfinished.insert(memberpath);
    nestedfinished = false;
  }
  return true;
}

// Walks the tables in order; nested archives are rebuilt as they are met. A
// name the system cannot read stops the walk as a failed lookup would: the
// archive is then not rebuilt, so the packer never meets such a name.
bool searchtables(repackcontext& context, const format::archivetables& tables,
                  const std::string& sourcefolder, const std::string& ndelete, int numo,
                  bool& nestedfinished) {
  for (std::uint32_t folder = 0; folder < tables.numberoffolders(); ++folder) {
    const platform::archivename foldername = platform::namefromarchive(tables.foldername(folder));
    const std::string folderpath = joinpath(sourcefolder, foldername.text);
    if (!foldername.readable) {
      context.out.readingfailed(folderpath);
      return false;
    }
    const auto entries = context.fs.openfolder(folderpath);
    const std::uint32_t localindex = tables.localindex(folder);
    for (std::uint32_t j = 0; j < tables.localcount(folder); ++j) {
      const platform::archivename name = platform::namefromarchive(tables.filename(localindex + j));
      const std::string memberpath = joinpath(folderpath, name.text);
      if (!name.readable) {
        context.out.readingfailed(memberpath);
        return false;
      }
      if (!searchmember(context, *entries, name.text, memberpath, ndelete, numo, nestedfinished)) {
        return false;
      }
    }
  }
  return true;
}

// Removes a nested archive's unpacked folder once its packer has emptied it.
// False while the folder stays (it still holds files the tables do not list,
// or the removal failed): its archive must then stay beside it too.
bool removenestedfolder(repackcontext& context, const std::string& sourcefolder) {
  const platform::outcome found = context.fs.exists(sourcefolder);
  if (found == platform::outcome::failed) {
    context.out.readingfailed(sourcefolder);
    return false;
  }
  return found == platform::outcome::notfound || context.fs.removedirectory(sourcefolder);
}

}  // namespace

bool headersearcher(repackcontext& context, std::string parfile, std::string sourcefolder,
                    std::string ndelete, int numo) {
  std::optional<openedarchive> archive = openarchive(context, parfile);
  if (!archive) return false;

  context.enclosing.push_back(archive->status.id);
  bool nestedfinished = true;
  const bool walked =
      searchtables(context, archive->tables, sourcefolder, ndelete, numo, nestedfinished);
  // Nothing the walk does changes this archive: its own rebuild is the only
  // one that may replace it, so the tables read for the walk serve it too.
  const bool packed = walked && packer(context, *archive, parfile, sourcefolder, ndelete);
  context.enclosing.pop_back();

  if (!walked) return false;
  if (numo != 0 && deleting(ndelete) && !removenestedfolder(context, sourcefolder)) return false;
  return nestedfinished && packed;
}

}  // namespace velkor::repack
