// The one walk over an archive's tables that the rebuild and --status share:
// every archive nested in it reached in table order, innermost first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "format/openarchive.h"
#include "repack/context.h"

namespace velkor::repack {

// How the walk over an archive's members ended.
enum class walkresult {
  finished,    // every nested archive walked, and its use done
  unfinished,  // some nested archive was not: it is in `context.unfinished`
  stopped,     // a lookup failed in a way that leaves unknown whether a member is nested
};

// One archive's part in a use of the walk. Once a call says false the use of
// this archive has stopped, and the walk goes on only to reach the archives
// nested in it, each a whole job of its own.
class archivevisit {
 public:
  virtual ~archivevisit() = default;
  // Before the first member; false when the use cannot begin.
  virtual bool begin() = 0;
  // A folder of the tables, before its members.
  virtual bool enterfolder(const joinedname& folder) = 0;
  // A member, with the folder that holds it open, after any nested archive
  // behind it was walked.
  virtual bool member(std::uint32_t file, platform::folderhandle& folder,
                      const joinedname& member) = 0;
  // A folder of the tables once its members are done.
  virtual void leavefolder(const joinedname& folder) = 0;
  // The use stops early: whatever it began is undone.
  virtual void stop() = 0;
  // After a walk that was not stopped, with every call true so far: true
  // once the use of this archive is done.
  virtual bool finish() = 0;
};

// What the walk is for: how it opens an archive and what it does with one.
class walkuse {
 public:
  virtual ~walkuse() = default;
  virtual format::archiveuse opening() const = 0;
  virtual std::unique_ptr<archivevisit> visit(format::openedarchive& archive,
                                              const std::string& archivepath,
                                              const std::string& sourcefolder, int depth) = 0;
  // After a nested archive's walk that was not stopped, its archive closed.
  virtual bool leavenested(const std::string& sourcefolder) = 0;
};

// Walks the archive at `archivepath` (a link followed) and every archive
// nested in it from `sourcefolder`, at nesting depth `depth`. True when the
// whole job is done; every problem has its line.
bool walkarchive(rebuildcontext& context, walkuse& use, std::string archivepath,
                 const std::string& sourcefolder, int depth);

}  // namespace velkor::repack
