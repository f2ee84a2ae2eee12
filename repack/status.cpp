#include "repack/status.h"

#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/comparefile.h"
#include "repack/samelayout.h"
#include "repack/statusrun.h"
#include "repack/walk.h"

namespace velkor::repack {

namespace {

// The pieces a member is compared in: per-call overhead vanishes, memory stays flat.
constexpr std::uint64_t comparechunk = 1 << 19;

// One archive compared with the tree, member by member.
class statusvisit final : public archivevisit {
 public:
  statusvisit(statusrun& run, std::shared_ptr<format::openedarchive> archive,
              const archiveplace& place)
      : run_(run),
        archive_(std::move(archive)),
        archivepath_(place.path),
        sourcefolder_(place.sourcefolder),
        depth_(place.depth) {}

  bool begin() override {
    if (depth_ == 0) run_.opened = true;
    noteownfiles();
    visitsleft_.resize(archive_->tables.numberoffiles());
    for (const format::folderentry& folder : archive_->tables.folders()) {
      for (const format::memberentry& member : folder.members()) ++visitsleft_[member.file];
    }
    if (depth_ != 0) {
      notenested();
      layout_.emplace(archive_->tables, *archive_->file, archive_->status.size);
    }
    return true;
  }

  bool enterfolder(const joinedname& folder) override {
    folder_ = folder.path;
    unpackedfolder_ = tree::folderpath(sourcefolder_, folder.name);
    return true;
  }

  bool member(std::uint32_t file, platform::folderhandle& folder,
              const joinedname& member) override {
    const bool last = --visitsleft_[file] == 0;
    // The rebuild is writing it when it reaches it, and refuses it.
    if (member.name == tempname_ && infolderofarchive()) {
      run_.readingfailed(member.path);
      return true;
    }
    const platform::openedfile opened = folder.openstatus(member.name);
    if (opened.status.result == platform::outcome::notfound) {
      if (last) settleearlier(file, nullptr, 0, member.path);
      run_.lines.missing(member.path);
      if (layout_) follow(layout_->place(file, last, nullptr, 0), member.path);
      return true;
    }
    if (opened.status.result != platform::outcome::ok ||
        opened.status.kind != platform::entrykind::file || !opened.file) {
      run_.readingfailed(member.path);
      // Named all the same: it has its line, and is no file without a record.
      const platform::filestatus named = run_.context.fs.status(member.path);
      if (named.result == platform::outcome::ok) named_.insert(named.id);
      // Where it cannot even be looked up (a FIFO under Wine), by its path.
      if (named.result != platform::outcome::ok) {
        unlooked_.insert(tree::joinpath(unpackedfolder_, member.name));
      }
      return true;
    }
    named_.insert(opened.status.id);
    const std::optional<bool> same = sameasstored(file, opened, member.path);
    if (!same) return true;
    if (last) settleearlier(file, opened.file.get(), opened.status.size, member.path);
    if (*same) {
      run_.lines.unchanged();
      if (layout_)
        follow(layout_->place(file, last, opened.file.get(), opened.status.size), member.path);
    } else if (last) {
      run_.lines.changed(member.path);
      ++changed_;
    } else {
      // The record goes with its last visit: this edit may reach no record.
      earlier_[file].push_back(member.path);
      ++changed_;
    }
    return true;
  }

  void leavefolder(const joinedname&) override {}
  void stop() override {}

  bool finish() override {
    unnamedfiles(run_, named_, unlooked_).under(sourcefolder_);
    // Nothing inside changed, and yet the rebuild may lay the archive out anew.
    if (changed_ == 0 && layout_) follow(layout_->finish(), sourcefolder_);
    if (changed_ != 0 || (layout_ && !layout_->same())) {
      run_.changednested.push_back(sourcefolder_);
    }
    return true;
  }

 private:
  void noteownfiles() {
    run_.ownfiles.insert(archive_->status.id);
    const platform::filestatus temp = run_.context.fs.status(archivepath_ + "_temp");
    if (temp.result == platform::outcome::ok) run_.ownfiles.insert(temp.id);
    tempname_ = tree::splitlast(archivepath_).second;
    tempname_.append("_temp");
  }

  // Whether the folder being walked is the one the archive lies in.
  bool infolderofarchive() {
    const std::string archivefolder = tree::splitlast(archivepath_).first;
    const platform::filestatus here = run_.context.fs.status(folder_);
    const platform::filestatus there =
        run_.context.fs.status(archivefolder.empty() ? std::string(1, '.') : archivefolder);
    return here.result == platform::outcome::ok && there.result == platform::outcome::ok &&
           here.id == there.id;
  }

  // A nested archive's folder is walked as its own.
  void notenested() {
    const platform::filestatus folder = run_.context.fs.status(sourcefolder_);
    if (folder.result == platform::outcome::ok) run_.nestedfolders.insert(folder.id);
  }

  // The edits at a record's earlier paths, once its last visit shows what
  // the record will hold (`final`, or its old data where null): one that
  // holds the same bytes reaches the archive all the same, any other none.
  void settleearlier(std::uint32_t file, platform::inputfile* final, std::uint64_t size,
                     const std::string& finalpath) {
    const auto found = earlier_.find(file);
    if (found == earlier_.end()) return;
    for (const std::string& path : found->second) {
      platform::comparison same = platform::comparison::different;
      if (final) same = platform::comparefile(run_.context.fs, path, *final, 0, size);
      if (same == platform::comparison::filefailed) run_.readingfailed(path);
      if (same == platform::comparison::againstfailed) run_.readingfailed(finalpath);
      if (same == platform::comparison::same) run_.lines.unchanged();
      if (same == platform::comparison::different) run_.lines.notpacked(path);
    }
    earlier_.erase(found);
  }

  // Reports a read the layout's comparison could not make.
  void follow(layoutfollower::step step, const std::string& memberpath) {
    if (step == layoutfollower::step::memberfailed) run_.readingfailed(memberpath);
    if (step == layoutfollower::step::archivefailed) run_.readingfailed(archivepath_);
  }

  bool nestedchanged(const std::string& memberpath) const {
    const auto& changed = run_.changednested;
    return std::find(changed.begin(), changed.end(), memberpath + "_folder") != changed.end();
  }

  // Whether the rebuild would pack the member with the record and bytes the
  // archive holds now: a different size tells without reading. Nothing when
  // a read failed, with its line.
  std::optional<bool> sameasstored(std::uint32_t file, const platform::openedfile& opened,
                                   const std::string& memberpath) {
    if (nestedchanged(memberpath)) return false;
    const format::archivetables& tables = archive_->tables;
    const bool compressed = tables.filefield(file, format::compressedat) != 0;
    const std::uint64_t size = tables.filefield(file, format::sizeat);
    const std::uint64_t stored = tables.filefield(file, format::storedsizeat);
    const std::uint64_t offset = tables.filefield(file, format::dataoffsetat);
    // A compressed member keeps its record only with its stored bytes; a
    // plain one is packed with both sizes its own.
    if (opened.status.size != stored || (!compressed && size != stored)) return false;
    // Old data outside the archive: the rebuild packs the member anew.
    if (offset + stored > archive_->status.size) return false;
    return compare(*opened.file, offset, stored, memberpath);
  }

  // Reads the member and its stored bytes piece by piece, up to the first
  // difference, through the run's buffers.
  std::optional<bool> compare(platform::inputfile& member, std::uint64_t offset,
                              std::uint64_t length, const std::string& memberpath) {
    const auto step = static_cast<std::size_t>(std::min(length, comparechunk));
    if (run_.piece.size() < step) run_.piece.resize(step);
    if (run_.stored.size() < step) run_.stored.resize(step);
    switch (platform::comparebytes(member, 0, *archive_->file, offset, length,
                                   std::span(run_.piece.data(), step),
                                   std::span(run_.stored.data(), step))) {
      case platform::comparison::same:
        return true;
      case platform::comparison::different:
        return false;
      case platform::comparison::filefailed:
        run_.readingfailed(memberpath);
        return std::nullopt;
      case platform::comparison::againstfailed:
        break;
    }
    run_.readingfailed(archivepath_);
    return std::nullopt;
  }

  statusrun& run_;
  std::shared_ptr<format::openedarchive> archive_;
  std::string archivepath_;
  std::string sourcefolder_;
  int depth_;
  std::string tempname_{};        // the name of the archive's temporary archive
  std::string folder_{};          // the folder whose members are being walked
  std::string unpackedfolder_{};  // the same, as the walk of the tree names it
  std::set<std::string> unlooked_{};
  idset named_{};
  std::size_t changed_ = 0;
  // Per record, the visits still to come: the last one writes its record.
  std::vector<std::uint32_t> visitsleft_{};
  // Per record, the earlier paths whose bytes differ from its stored ones.
  std::unordered_map<std::uint32_t, std::vector<std::string>> earlier_{};
  // For a nested archive: whether the rebuild packs it anew all the same.
  std::optional<layoutfollower> layout_{};
};

class statususe final : public walkuse {
 public:
  explicit statususe(statusrun& run) : run_(run) {}

  // Only read: --status takes no hold, and another run's rebuild goes on.
  format::archiveuse opening() const override { return format::archiveuse::read; }

  std::unique_ptr<archivevisit> visit(std::shared_ptr<format::openedarchive> archive,
                                      const archiveplace& place) override {
    return std::make_unique<statusvisit>(run_, std::move(archive), place);
  }

 private:
  statusrun& run_;
};

}  // namespace

bool statusofarchive(platform::filesystem& fs, report& problems, statuslines& lines,
                     progressline& progress, const std::string& archive, const std::string& base) {
  rebuildcontext context{.fs = fs, .problems = problems, .progress = progress};
  statusrun run{.context = context, .lines = lines};
  statususe use(run);
  const bool walked = walkarchive(context, use, archive, base, 0);
  if (run.opened) lines.count();
  return walked && !run.failed;
}

}  // namespace velkor::repack
