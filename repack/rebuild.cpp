#include "repack/rebuild.h"

#include "repack/context.h"
#include "repack/pack.h"
#include "repack/removal.h"
#include "repack/walk.h"

namespace velkor::repack {

namespace {

// One archive packed as the walk reaches its members.
class packvisit final : public archivevisit {
 public:
  packvisit(rebuildcontext& context, format::openedarchive& archive, const std::string& archivepath,
            const std::string& sourcefolder)
      : job_{.context = context, .archivepath = archivepath, .archive = archive},
        sourcefolder_(sourcefolder) {}

  bool begin() override { return startpack(job_); }

  bool enterfolder(const joinedname& folder) override {
    if (!job_.context.removing) return true;
    job_.here = job_.context.placeof(folder.path);
    return job_.here != placement::unknown;
  }

  bool member(std::uint32_t file, platform::folderhandle& folder,
              const joinedname& member) override {
    return packmember(job_, file, folder, member.name, member.path);
  }

  void leavefolder(const joinedname& folder) override { packedfolder(job_, folder); }
  void stop() override { discardpack(job_); }

  // In place and, with "del", what it holds removed.
  bool finish() override {
    if (!finishpack(job_)) return false;
    return !job_.context.removing || removeunpacked(job_, sourcefolder_);
  }

 private:
  packjob job_;
  std::string sourcefolder_;
};

// The rebuild: each archive packed anew, a nested one before its member.
class rebuilduse final : public walkuse {
 public:
  explicit rebuilduse(rebuildcontext& context) : context_(context) {}

  format::archiveuse opening() const override { return format::archiveuse::rebuild; }

  std::unique_ptr<archivevisit> visit(format::openedarchive& archive,
                                      const std::string& archivepath,
                                      const std::string& sourcefolder, int) override {
    return std::make_unique<packvisit>(context_, archive, archivepath, sourcefolder);
  }

  bool leavenested(const std::string& sourcefolder) override {
    return !context_.removing || removenestedfolder(context_, sourcefolder);
  }

 private:
  rebuildcontext& context_;
};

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

bool rebuildarchive(platform::filesystem& fs, report& problems, progressline& progress,
                    const std::string& archive, const std::string& base, bool removing) {
  rebuildcontext context{
      .fs = fs, .problems = problems, .progress = progress, .removing = removing};
  if (removing && !resolvebase(context, base)) return false;
  rebuilduse use(context);
  return walkarchive(context, use, archive, base, 0);
}

}  // namespace velkor::repack
