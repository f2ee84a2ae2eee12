#include "tests/support/faultinjection.h"

#include <charconv>
#include <cstdlib>
#include <memory>

namespace velkor::testing {

namespace {

using platform::outcome;

class countedinput final : public platform::inputfile {
 public:
  countedinput(std::unique_ptr<platform::inputfile> inner, faultinjection& owner, std::string path)
      : inner_(std::move(inner)), owner_(owner), path_(std::move(path)) {}
  bool readexact(std::uint64_t offset, std::span<std::uint8_t> into) override {
    return !owner_.strikes("read", path_) && inner_->readexact(offset, into);
  }
  // The file the inner system opened, for a copy it makes itself.
  platform::inputfile& inner() { return *inner_; }

 private:
  std::unique_ptr<platform::inputfile> inner_;
  faultinjection& owner_;
  std::string path_;
};

// Made over `outputfile` itself, not a forwarding wrapper: a call the
// interface gains is not counted until it is written here.
class countedoutput final : public platform::outputfile {
 public:
  countedoutput(std::unique_ptr<platform::outputfile> inner, faultinjection& owner)
      : outputfile(inner->path()), inner_(std::move(inner)), owner_(owner) {}

  // A disk that fills, or a power cut, mid-write: the first half of the
  // bytes reach the file, the rest do not.
  bool writeall(std::uint64_t offset, std::span<const std::uint8_t> from) override {
    if (!owner_.strikes("write", path(), true)) return inner_->writeall(offset, from);
    inner_->writeall(offset, from.first(from.size() / 2));
    if (owner_.cuttingoff()) {
      // The writer may gather small writes in memory: the half that reached
      // the file must be there before the process ends.
      inner_->flush();
      faultinjection::cutoff();
    }
    return false;
  }
  // One call, made by the inner file from the inner system's own input
  // file, so that the copy a run ships is the one struck (the kernel's,
  // where the system offloads it). Struck, it is torn as a write is: the
  // first half of the bytes reach the file.
  platform::copyresult copyfrom(platform::inputfile& from, std::uint64_t fromoffset,
                                std::uint64_t tooffset, std::uint64_t length) override {
    auto* counted = dynamic_cast<countedinput*>(&from);
    platform::inputfile& source = counted != nullptr ? counted->inner() : from;
    if (!owner_.strikes("copy", path(), true)) {
      return inner_->copyfrom(source, fromoffset, tooffset, length);
    }
    inner_->copyfrom(source, fromoffset, tooffset, length / 2);
    if (owner_.cuttingoff()) {
      inner_->flush();
      faultinjection::cutoff();
    }
    return platform::copyresult::writefailed;
  }
  bool flush() override {
    if (owner_.strikes("flush", path())) return false;
    return inner_->flush();
  }
  // A deferred write error shows at close: the file is closed all the same.
  bool close() override {
    const bool fails = owner_.strikes("close", path());
    return inner_->close() && !fails;
  }
  // A struck commit leaves the file as it was, not named.
  platform::commitresult commit(const std::string& to,
                                const std::optional<platform::filestatus>& replacing) override {
    if (owner_.strikes("commit", path())) return {owner_.failure(), false};
    return inner_->commit(to, replacing);
  }
  outcome discard() override {
    return owner_.strikes("discard", path()) ? owner_.failure() : inner_->discard();
  }

 private:
  std::unique_ptr<platform::outputfile> inner_;
  faultinjection& owner_;
};

// The inner file system's open folder, each lookup counted under its whole path.
class countedfolder final : public platform::folderhandle {
 public:
  countedfolder(std::unique_ptr<platform::folderhandle> inner, faultinjection& owner,
                const std::string& path)
      : inner_(std::move(inner)),
        owner_(owner),
        folder_(path),
        prefix_(path + platform::separator) {}
  // A struck lookup answers `failed` whatever outcome the plan names, as exists() on a whole path
  // does.
  outcome lookup(const std::string& name) override {
    return owner_.strikes("exists", prefix_ + name) ? outcome::failed : inner_->lookup(name);
  }
  // A listing that fails leaves the lookups to answer, as on a real disk.
  std::optional<std::vector<std::string>> list() override {
    if (owner_.strikes("list", folder_)) return std::nullopt;
    return inner_->list();
  }
  platform::openedfile openstatus(const std::string& name) override {
    if (owner_.strikes("openstatus", prefix_ + name)) return owner_.failedopen();
    // The opened file is wrapped under the joined path, so its later reads count under the same
    // name as its opening.
    return owner_.counted(inner_->openstatus(name), prefix_ + name);
  }

 private:
  std::unique_ptr<platform::folderhandle> inner_;
  faultinjection& owner_;
  std::string folder_;
  std::string prefix_;
};

}  // namespace

std::optional<faultplan> parsefaultplan(std::string_view text) {
  faultplan plan;
  if (text.starts_with("pause:")) {
    const std::string_view rest = text.substr(6);
    const auto colon = rest.find(':');
    const std::string operation(rest.substr(0, colon));
    // Only the first colon after the operation splits, so the ending may hold colons itself.
    // "pause:commit:data.par" gives "commit" and "data.par". With no ending the string is empty,
    // and every path ends with that.
    const std::string ending(colon == std::string_view::npos ? "" : rest.substr(colon + 1));
    if (operation.empty()) return std::nullopt;
    plan.mode = faultmode::pause;
    // The rule captures its own strings, since `text` is only a view and the plan may outlive what
    // it points to.
    plan.where = [operation, ending](std::string_view called, const std::string& path) {
      return called == operation && path.ends_with(ending);
    };
    return plan;
  }
  std::string_view number;
  if (text.starts_with("fail:")) {
    plan.mode = faultmode::fail;
    number = text.substr(5);
  } else if (text.starts_with("cutoff:")) {
    plan.mode = faultmode::cutoff;
    number = text.substr(7);
  } else {
    return std::nullopt;
  }
  const char* end = number.data() + number.size();
  const auto parsed = std::from_chars(number.data(), end, plan.at);
  // from_chars stops at the first character that is no digit, so "12x" is caught by the pointer
  // falling short of `end`, and a number too large by the error code. Zero is refused because
  // calls count from 1 and it would never hit.
  if (number.empty() || parsed.ec != std::errc{} || parsed.ptr != end || plan.at == 0) {
    return std::nullopt;
  }
  return plan;
}

bool faultinjection::strikes(std::string_view operation, const std::string& path, bool torn) {
  // The lock is held while the hook and the wait run. Being recursive, it lets them call this file
  // system on the same thread without a deadlock.
  const std::lock_guard counting(counting_);
  ++calls_;
  if (plan_.before) plan_.before(operation, path);
  if (plan_.mode == faultmode::none) return false;
  // A rule replaces the number entirely: with `where` set, `at` is not looked at and more than one
  // call can hit.
  const bool hits = plan_.where ? plan_.where(operation, path) : calls_ == plan_.at;
  if (!hits) return false;
  const bool first = !hit_;
  if (first) hit_ = faultcall{std::string(operation), path};
  // Returning false lets the paused call go ahead. Only the first hit waits; later calls that
  // match pass straight through.
  if (plan_.mode == faultmode::pause) {
    if (first && plan_.wait) plan_.wait();
    return false;
  }
  if (plan_.mode == faultmode::cutoff && !torn) cutoff();
  return true;
}

void faultinjection::cutoff() {
  // What was printed is already out: the report flushes every line. Nothing
  // else is flushed or destroyed, as with a crash.
  std::_Exit(cutoffexitcode);
}

platform::openedfile faultinjection::counted(platform::openedfile opened, const std::string& path) {
  if (opened.file) {
    opened.file = std::make_unique<countedinput>(std::move(opened.file), *this, path);
  }
  return opened;
}

platform::openedfile faultinjection::failedopen() const {
  platform::openedfile opened;
  opened.status.result = plan_.as;
  return opened;
}

std::unique_ptr<platform::folderhandle> faultinjection::openfolder(const std::string& path) {
  // The fallback folder is given *this, so its lookups by whole path are still counted and can be
  // struck.
  if (strikes("openfolder", path)) return std::make_unique<platform::pathfolder>(*this, path);
  return std::make_unique<countedfolder>(inner_.openfolder(path), *this, path);
}

platform::createdfile faultinjection::create(const std::string& path, platform::createkind kind) {
  if (strikes("create", path)) return {plan_.as, nullptr, {}};
  if (kind == platform::createkind::pending && plan_.rewrites.withoutpending) {
    kind = platform::createkind::temporary;
  }
  auto inner = inner_.create(path, kind);
  if (!inner.file) return inner;
  inner.file = std::make_unique<countedoutput>(std::move(inner.file), *this);
  return inner;
}

}  // namespace velkor::testing
