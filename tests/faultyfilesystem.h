// The real file system with chosen calls made to fail, to see what a repack
// does when a disk or a file lets it down.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/filesystem.h"

namespace velkor::testing {

// Operations: "exists", "status", "openread", "read", "createwrite", "write",
// "flush", "replace", "syncdirectory", "removefile", "removedirectory".
using faultrule = std::function<bool(const std::string& operation, const std::string& path)>;

// Asks the rule before an operation and, if it is to fail, gives that operation's failure answer
// without touching the disk; otherwise the real file system does the work. Opened files refer back
// to this object for their own checks, so it must outlive them.
class faultyfilesystem final : public platform::filesystem {
 public:
  explicit faultyfilesystem(faultrule rule) : rule_(std::move(rule)) {}

  platform::outcome exists(const std::string& path) override {
    return fails("exists", path) ? platform::outcome::failed : real().exists(path);
  }
  platform::filestatus status(const std::string& path) override {
    return fails("status", path) ? platform::filestatus{} : real().status(path);
  }
  std::unique_ptr<platform::inputfile> openread(const std::string& path) override;
  std::unique_ptr<platform::outputfile> createwrite(const std::string& path) override;
  // Works on the wrapped files themselves instead of passing them to real(), so that a rule on
  // "read" or "write" can fail a copy too.
  platform::copyresult copyrange(platform::inputfile& from, std::uint64_t fromoffset,
                                 platform::outputfile& to, std::uint64_t tooffset,
                                 std::uint64_t length) override {
    return platform::copybychunks(from, fromoffset, to, tooffset, length);
  }
  // The rule sees the path moved from, not the target: one meant to stop this step has to match
  // the temporary name.
  bool replace(const std::string& from, const std::string& to) override {
    return !fails("replace", from) && real().replace(from, to);
  }
  bool syncdirectoryof(const std::string& path) override {
    return !fails("syncdirectory", path) && real().syncdirectoryof(path);
  }
  bool removefile(const std::string& path) override {
    return !fails("removefile", path) && real().removefile(path);
  }
  bool removedirectory(const std::string& path) override {
    return !fails("removedirectory", path) && real().removedirectory(path);
  }

  // Public because the file wrappers below ask it too, each with the path it was opened under.
  bool fails(const std::string& operation, const std::string& path) const {
    // An empty rule throws std::bad_function_call here, so a test that wants no faults passes one
    // that returns false.
    return rule_(operation, path);
  }

 private:
  static platform::filesystem& real() { return platform::realfilesystem(); }
  faultrule rule_;
};

namespace detail {

class faultyinput final : public platform::inputfile {
 public:
  faultyinput(std::unique_ptr<platform::inputfile> inner, const faultyfilesystem& owner,
              std::string path)
      : inner_(std::move(inner)), owner_(owner), path_(std::move(path)) {}
  // On a chosen failure the buffer is left as it was.
  bool readexact(std::uint64_t offset, std::span<std::uint8_t> into) override {
    return !owner_.fails("read", path_) && inner_->readexact(offset, into);
  }

 private:
  std::unique_ptr<platform::inputfile> inner_;
  const faultyfilesystem& owner_;
  std::string path_;
};

class faultyoutput final : public platform::outputfile {
 public:
  faultyoutput(std::unique_ptr<platform::outputfile> inner, const faultyfilesystem& owner,
               std::string path)
      : inner_(std::move(inner)), owner_(owner), path_(std::move(path)) {}
  bool writeall(std::uint64_t offset, std::span<const std::uint8_t> from) override {
    // A chosen failure writes nothing at all, not even a first part.
    return !owner_.fails("write", path_) && inner_->writeall(offset, from);
  }
  bool flush() override { return !owner_.fails("flush", path_) && inner_->flush(); }
  // The rule is not asked, so closing cannot be made to fail.
  bool close() override { return inner_->close(); }

 private:
  std::unique_ptr<platform::outputfile> inner_;
  const faultyfilesystem& owner_;
  std::string path_;
};

}  // namespace detail

// Defined down here because it creates a wrapper, whose class must be complete by then and itself
// needs the complete file system class.
inline std::unique_ptr<platform::inputfile> faultyfilesystem::openread(const std::string& path) {
  if (fails("openread", path)) return nullptr;
  auto inner = real().openread(path);
  // A real failure is passed on as null, so a wrapper never holds a null file.
  if (!inner) return nullptr;
  return std::make_unique<detail::faultyinput>(std::move(inner), *this, path);
}

inline std::unique_ptr<platform::outputfile> faultyfilesystem::createwrite(
    const std::string& path) {
  if (fails("createwrite", path)) return nullptr;
  auto inner = real().createwrite(path);
  if (!inner) return nullptr;
  return std::make_unique<detail::faultyoutput>(std::move(inner), *this, path);
}

}  // namespace velkor::testing
