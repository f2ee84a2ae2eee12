// A file system that passes every call to another: the base of a wrapper
// that changes only the calls it names.
#pragma once

#include "platform/filesystem.h"

namespace velkor::testing {

// Wraps another file system and hands every call on to it unchanged, giving back its answer as it
// stands. A test derives from it and overrides just the calls it wants to answer differently.
// Control comes in through the wrapper and goes on into the inner object; calls the inner object
// makes on itself do not come back through an override here. The wrapper adds no state of its own
// beyond the reference.
class forwardingfilesystem : public platform::filesystem {
 public:
  // Keeps a reference and takes no ownership, so `inner` must outlive this object.
  explicit forwardingfilesystem(platform::filesystem& inner) : inner_(inner) {}

  platform::outcome exists(const std::string& path) override { return inner_.exists(path); }
  platform::filestatus status(const std::string& path) override { return inner_.status(path); }
  std::unique_ptr<platform::inputfile> openread(const std::string& path) override {
    return inner_.openread(path);
  }
  platform::openedfile openstatus(const std::string& path) override {
    return inner_.openstatus(path);
  }
  std::unique_ptr<platform::folderhandle> openfolder(const std::string& path) override {
    return inner_.openfolder(path);
  }
  platform::createdfile createwrite(const std::string& path) override {
    return inner_.createwrite(path);
  }
  platform::resolvedpath resolvelink(const std::string& path) override {
    return inner_.resolvelink(path);
  }
  platform::heldarchive holdarchive(const std::string& path) override {
    return inner_.holdarchive(path);
  }
  bool copyaccess(const std::string& from, const std::string& to) override {
    return inner_.copyaccess(from, to);
  }
  // Both files reach the inner file system as they came, so an override that hands out wrapped
  // files from openread or createwrite has them arrive there too.
  platform::copyresult copyrange(platform::inputfile& from, std::uint64_t fromoffset,
                                 platform::outputfile& to, std::uint64_t tooffset,
                                 std::uint64_t length) override {
    return inner_.copyrange(from, fromoffset, to, tooffset, length);
  }
  platform::outcome replace(const std::string& from, const std::string& to) override {
    return inner_.replace(from, to);
  }
  bool syncdirectoryof(const std::string& path) override { return inner_.syncdirectoryof(path); }
  platform::outcome removefile(const std::string& path) override { return inner_.removefile(path); }
  platform::outcome removeifsame(const std::string& path,
                                 const platform::filestatus& expected) override {
    return inner_.removeifsame(path, expected);
  }
  platform::outcome removedirectory(const std::string& path) override {
    return inner_.removedirectory(path);
  }
  platform::resolvedpath resolvefolder(const std::string& path) override {
    return inner_.resolvefolder(path);
  }

 protected:
  // Open to derived classes, so that an override can still make the real call before or after its
  // own work.
  platform::filesystem& inner_;
};

}  // namespace velkor::testing
