// The one walk over an archive's tables that the rebuild and --status share.
// An archive's tables are planned first: every archive nested in it is
// reached in table order and its use done whole, innermost first; only then
// is the archive itself used, member by member in table order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "format/openarchive.h"
#include "repack/context.h"

namespace velkor::repack {

// Where one archive of the walk lies.
struct archiveplace {
  std::string reachedas;     // the path its parent's tables name it by
  std::string path;          // where it is used, a link followed
  std::string sourcefolder;  // the folder its members are under
  int depth = 0;             // 0 for the archive of the command line
};

// One archive's part in a use of the walk, made before the archives nested
// in it are reached and used once they all are. Once a call says false the
// use of this archive has stopped.
class archivevisit {
 public:
  virtual ~archivevisit() = default;
  // After every nested archive; false when the use cannot begin.
  virtual bool begin() = 0;
  // A folder of the tables, before its members.
  virtual bool enterfolder(const joinedname& folder) = 0;
  // A member, with the folder that holds it open.
  virtual bool member(std::uint32_t file, platform::folderhandle& folder,
                      const joinedname& member) = 0;
  // A folder of the tables once its members are done.
  virtual void leavefolder(const joinedname& folder) = 0;
  // A call said false, or the walk stopped before the use began: whatever
  // it began is undone. `finish` is not called then.
  virtual void stop() = 0;
  // After every call true so far: true once the use of this archive is done.
  virtual bool finish() = 0;
};

// What the walk is for: how it opens an archive and what it does with one.
class walkuse {
 public:
  virtual ~walkuse() = default;
  virtual format::archiveuse opening() const = 0;
  virtual std::unique_ptr<archivevisit> visit(std::shared_ptr<format::openedarchive> archive,
                                              const archiveplace& place) = 0;
};

// Walks the archive at `archivepath` (a link followed) and every archive
// nested in it from `sourcefolder`, at nesting depth `depth`. True when the
// whole job is done; every problem has its line.
bool walkarchive(rebuildcontext& context, walkuse& use, const std::string& archivepath,
                 const std::string& sourcefolder, int depth);

}  // namespace velkor::repack
