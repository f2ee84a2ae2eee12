#include "repack/rebuild.h"

#include <vector>

#include "repack/context.h"
#include "repack/pack.h"
#include "repack/removal.h"
#include "repack/walk.h"

namespace velkor::repack {

namespace {

// One archive packed once every archive nested in it is rebuilt. A finished
// one joins `rebuilt`, innermost first, for "del"; one that does not finish
// takes the archives rebuilt beneath it out again: their members are packed
// only into files in the tree, which no archive now in place holds.
class packvisit final : public archivevisit {
 public:
  packvisit(rebuildcontext& context, std::shared_ptr<format::openedarchive> archive,
            const archiveplace& place, std::vector<rebuiltarchive>& rebuilt)
      : archive_(std::move(archive)),
        job_(std::make_unique<packjob>(
            packjob{.context = context, .archivepath = place.path, .archive = *archive_})),
        place_(place),
        rebuilt_(rebuilt),
        mark_(rebuilt.size()) {}

  bool begin() override { return startpack(*job_); }

  bool enterfolder(const joinedname& folder) override {
    if (!job_->context.removing) return true;
    job_->here = job_->context.placeof(folder.path);
    return job_->here != placement::unknown;
  }

  bool member(std::uint32_t file, platform::folderhandle& folder,
              const joinedname& member) override {
    return packmember(*job_, file, folder, member.name, member.path);
  }

  void leavefolder(const joinedname& folder) override { packedfolder(*job_, folder); }

  void stop() override {
    discardpack(*job_);
    rebuilt_.resize(mark_);
  }

  // In place, safe on disk; what it holds is removed later, if at all.
  bool finish() override {
    if (!finishpack(*job_)) {
      rebuilt_.resize(mark_);
      return false;
    }
    if (job_->context.removing) {
      rebuilt_.push_back({std::move(archive_), std::move(job_), place_.sourcefolder,
                          place_.reachedas, place_.depth});
    }
    return true;
  }

 private:
  std::shared_ptr<format::openedarchive> archive_;
  std::unique_ptr<packjob> job_;
  archiveplace place_;
  std::vector<rebuiltarchive>& rebuilt_;
  std::size_t mark_;  // how many archives were rebuilt before this one was reached
};

// The rebuild: each archive packed anew, after the archives nested in it.
class rebuilduse final : public walkuse {
 public:
  explicit rebuilduse(rebuildcontext& context) : context_(context) {}

  format::archiveuse opening() const override { return format::archiveuse::rebuild; }

  std::unique_ptr<archivevisit> visit(std::shared_ptr<format::openedarchive> archive,
                                      const archiveplace& place) override {
    return std::make_unique<packvisit>(context_, std::move(archive), place, rebuilt);
  }

  // Every archive rebuilt and in place, innermost first, while "del" may
  // still remove what it holds.
  std::vector<rebuiltarchive> rebuilt;

 private:
  rebuildcontext& context_;
};

// Resolves the base folder of the command line, once, for "del".
bool resolvebase(rebuildcontext& context, const std::string& sourcefolder) {
  const platform::resolvedpath resolved = context.fs.resolvefolder(sourcefolder);
  // A base folder that is not there is no failure: `context.base` stays as it was and the walk
  // still runs.
  if (resolved.result == platform::outcome::notfound) return true;
  if (resolved.result != platform::outcome::ok || resolved.path.empty()) {
    context.problems.readingfailed(sourcefolder);
    return false;
  }
  context.base = resolved.path;
  return true;
}

}  // namespace

bool rebuildarchive(platform::filesystem& fs, report& problems, progressline& progress,
                    const std::string& archive, const std::string& base, bool removing) {
  rebuildcontext context{
      .fs = fs, .problems = problems, .progress = progress, .removing = removing};
  if (removing && !resolvebase(context, base)) return false;
  rebuilduse use(context);
  const bool rebuilt = walkarchive(context, use, archive, base, 0);
  // Nothing goes unless the archive of the command line is in place: until
  // then a nested archive's edits live in its folder alone.
  if (use.rebuilt.empty() || use.rebuilt.back().depth != 0) return rebuilt;
  return removeunpacked(context, use.rebuilt) && rebuilt;
}

}  // namespace velkor::repack
