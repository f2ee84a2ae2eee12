#include "tests/support/faultinjection.h"

#include <charconv>
#include <cstdlib>

namespace velkor::testing {

namespace {

using platform::outcome;

platform::openedfile failedopen(outcome as) {
  platform::openedfile opened;
  opened.status.result = as;
  return opened;
}

class countedinput final : public platform::inputfile {
 public:
  countedinput(std::unique_ptr<platform::inputfile> inner, faultinjection& owner, std::string path)
      : inner_(std::move(inner)), owner_(owner), path_(std::move(path)) {}
  bool readexact(std::uint64_t offset, std::span<std::uint8_t> into) override {
    return !owner_.strikes("read", path_) && inner_->readexact(offset, into);
  }

 private:
  std::unique_ptr<platform::inputfile> inner_;
  faultinjection& owner_;
  std::string path_;
};

class countedoutput final : public platform::outputfile {
 public:
  countedoutput(std::unique_ptr<platform::outputfile> inner, faultinjection& owner,
                std::string path)
      : inner_(std::move(inner)), owner_(owner), path_(std::move(path)) {}

  // A disk that fills, or a power cut, mid-write: the first half of the
  // bytes reach the file, the rest do not.
  bool writeall(std::uint64_t offset, std::span<const std::uint8_t> from) override {
    if (!owner_.strikes("write", path_, true)) return inner_->writeall(offset, from);
    inner_->writeall(offset, from.first(from.size() / 2));
    if (owner_.cuttingoff()) {
      // The writer may gather small writes in memory: the half that reached
      // the file must be there before the process ends.
      inner_->flush();
      faultinjection::cutoff();
    }
    return false;
  }
  bool flush() override { return !owner_.strikes("flush", path_) && inner_->flush(); }
  // A deferred write error shows at close: the file is closed all the same.
  bool close() override {
    const bool fails = owner_.strikes("close", path_);
    return inner_->close() && !fails;
  }
  platform::outputfile& unwrapped() override { return inner_->unwrapped(); }

 private:
  std::unique_ptr<platform::outputfile> inner_;
  faultinjection& owner_;
  std::string path_;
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
  outcome lookup(const std::string& name) override {
    return owner_.strikes("exists", prefix_ + name) ? outcome::failed : inner_->lookup(name);
  }
  // A listing that fails leaves the lookups to answer, as on a real disk.
  std::optional<platform::foldernames> list() override {
    if (owner_.strikes("list", folder_)) return std::nullopt;
    return inner_->list();
  }
  platform::openedfile openstatus(const std::string& name) override {
    if (owner_.strikes("openstatus", prefix_ + name)) return failedopen(owner_.failure());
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
    const std::string ending(colon == std::string_view::npos ? "" : rest.substr(colon + 1));
    if (operation.empty()) return std::nullopt;
    plan.mode = faultmode::pause;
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
  if (number.empty() || parsed.ec != std::errc{} || parsed.ptr != end || plan.at == 0) {
    return std::nullopt;
  }
  return plan;
}

bool faultinjection::strikes(std::string_view operation, const std::string& path, bool torn) {
  ++calls_;
  if (plan_.before) plan_.before(operation, path);
  if (plan_.mode == faultmode::none) return false;
  const bool hits = plan_.where ? plan_.where(operation, path) : calls_ == plan_.at;
  if (!hits) return false;
  const bool first = !hit_;
  if (first) hit_ = faultcall{std::string(operation), path};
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

outcome faultinjection::exists(const std::string& path) {
  return strikes("exists", path) ? outcome::failed : inner_.exists(path);
}

platform::filestatus faultinjection::status(const std::string& path) {
  return strikes("status", path) ? platform::filestatus{} : inner_.status(path);
}

std::unique_ptr<platform::inputfile> faultinjection::openread(const std::string& path) {
  if (strikes("openread", path)) return nullptr;
  auto inner = inner_.openread(path);
  if (!inner) return nullptr;
  return std::make_unique<countedinput>(std::move(inner), *this, path);
}

platform::openedfile faultinjection::openstatus(const std::string& path) {
  if (strikes("openstatus", path)) return failedopen(plan_.as);
  return counted(inner_.openstatus(path), path);
}

std::unique_ptr<platform::folderhandle> faultinjection::openfolder(const std::string& path) {
  if (strikes("openfolder", path)) return filesystem::openfolder(path);
  return std::make_unique<countedfolder>(inner_.openfolder(path), *this, path);
}

platform::createdfile faultinjection::createwrite(const std::string& path) {
  if (strikes("createwrite", path)) return {plan_.as, nullptr, {}};
  auto inner = inner_.createwrite(path);
  if (!inner.file) return inner;
  return {outcome::ok, std::make_unique<countedoutput>(std::move(inner.file), *this, path),
          inner.id};
}

platform::copyresult faultinjection::copyrange(platform::inputfile& from, std::uint64_t fromoffset,
                                               platform::outputfile& to, std::uint64_t tooffset,
                                               std::uint64_t length) {
  if (strikes("copyrange", "")) return platform::copyresult::writefailed;
  return platform::copybychunks(from, fromoffset, to, tooffset, length);
}

platform::resolvedpath faultinjection::resolvelink(const std::string& path) {
  if (strikes("resolvelink", path)) return {};
  return inner_.resolvelink(path);
}

platform::heldarchive faultinjection::holdarchive(const std::string& path) {
  if (strikes("holdarchive", path)) return {};
  return inner_.holdarchive(path);
}

bool faultinjection::copyaccess(const std::string& from, const std::string& to) {
  return !strikes("copyaccess", to) && inner_.copyaccess(from, to);
}

outcome faultinjection::replace(platform::outputfile& file, const std::string& from,
                                const std::string& to, const platform::filestatus& expected) {
  return strikes("replace", from) ? plan_.as : inner_.replace(file, from, to, expected);
}

bool faultinjection::syncdirectoryof(const std::string& path) {
  return !strikes("syncdirectoryof", path) && inner_.syncdirectoryof(path);
}

outcome faultinjection::removefile(const std::string& path) {
  return strikes("removefile", path) ? plan_.as : inner_.removefile(path);
}

outcome faultinjection::removecreated(platform::outputfile& file, const std::string& path) {
  return strikes("removecreated", path) ? plan_.as : inner_.removecreated(file, path);
}

outcome faultinjection::removeifsamebytes(const std::string& path,
                                          const platform::filestatus& expected,
                                          platform::inputfile& archive, std::uint64_t offset) {
  return strikes("removeifsamebytes", path)
             ? plan_.as
             : inner_.removeifsamebytes(path, expected, archive, offset);
}

std::optional<std::uint64_t> faultinjection::changewindow(const std::string& path) {
  return strikes("changewindow", path) ? std::nullopt : inner_.changewindow(path);
}

outcome faultinjection::removeifsame(const std::string& path,
                                     const platform::filestatus& expected) {
  return strikes("removeifsame", path) ? plan_.as : inner_.removeifsame(path, expected);
}

outcome faultinjection::removedirectory(const std::string& path) {
  return strikes("removedirectory", path) ? plan_.as : inner_.removedirectory(path);
}

platform::resolvedpath faultinjection::resolvefolder(const std::string& path) {
  if (strikes("resolvefolder", path)) return {plan_.as, {}};
  return inner_.resolvefolder(path);
}

platform::createdfile faultinjection::createnew(const std::string& path) {
  if (strikes("createnew", path)) return {plan_.as, nullptr, {}};
  auto inner = inner_.createnew(path);
  if (!inner.file) return inner;
  return {outcome::ok, std::make_unique<countedoutput>(std::move(inner.file), *this, path),
          inner.id};
}

outcome faultinjection::removeleftover(const std::string& path) {
  return strikes("removeleftover", path) ? plan_.as : inner_.removeleftover(path);
}

outcome faultinjection::makefolder(const std::string& path) {
  return strikes("makefolder", path) ? plan_.as : inner_.makefolder(path);
}

platform::moveresult faultinjection::movenew(const std::string& from, const std::string& to) {
  if (strikes("movenew", to)) {
    return plan_.as == outcome::busy ? platform::moveresult::busy : platform::moveresult::failed;
  }
  return inner_.movenew(from, to);
}

platform::createdfile faultinjection::createpending(const std::string& path,
                                                    const std::string& temporary) {
  if (strikes("createpending", path)) return {plan_.as, nullptr, {}};
  auto inner = inner_.createpending(path, temporary);
  if (!inner.file) return inner;
  return {outcome::ok, std::make_unique<countedoutput>(std::move(inner.file), *this, path),
          inner.id};
}

platform::moveresult faultinjection::namepending(platform::outputfile& file,
                                                 const std::string& path) {
  if (strikes("namepending", path)) {
    return plan_.as == outcome::busy ? platform::moveresult::busy : platform::moveresult::failed;
  }
  return inner_.namepending(file, path);
}

}  // namespace velkor::testing
