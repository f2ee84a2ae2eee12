// A file system that passes every call to another: the base of a wrapper
// that changes only the calls it names (the busy retry; in tests, a file
// system that refuses one call, or skips flushes).
#pragma once

#include "platform/filesystem.h"

namespace velkor::platform {

// Hands each call on with its arguments unchanged and returns the inner system's answer as it
// came, failures included. A derived class overrides the calls it wants to change. Calls the inner
// system makes on itself do not come back through the wrapper, so overriding one method here does
// not alter another that relies on it inside.
class forwardingfilesystem : public filesystem {
 public:
  // The inner system is not owned and must outlive this object.
  explicit forwardingfilesystem(filesystem& inner) : inner_(inner) {}

  outcome exists(const std::string& path) override { return inner_.exists(path); }
  filestatus status(const std::string& path) override { return inner_.status(path); }
  std::unique_ptr<inputfile> openread(const std::string& path) override {
    return inner_.openread(path);
  }
  openedfile openstatus(const std::string& path) override { return inner_.openstatus(path); }
  // The handle comes from the inner system, so lookups through it pass by whatever a derived class
  // overrides here; to change those, the handle must be wrapped as well.
  std::unique_ptr<folderhandle> openfolder(const std::string& path) override {
    return inner_.openfolder(path);
  }
  createdfile createwrite(const std::string& path) override { return inner_.createwrite(path); }
  resolvedpath resolvelink(const std::string& path) override { return inner_.resolvelink(path); }
  heldarchive holdarchive(const std::string& path) override { return inner_.holdarchive(path); }
  bool copyaccess(const std::string& from, const std::string& to) override {
    return inner_.copyaccess(from, to);
  }
  // Both files go on as the caller gave them: a derived class that hands out file wrappers of its
  // own will see them reach the inner system here.
  copyresult copyrange(inputfile& from, std::uint64_t fromoffset, outputfile& to,
                       std::uint64_t tooffset, std::uint64_t length) override {
    return inner_.copyrange(from, fromoffset, to, tooffset, length);
  }
  outcome replace(outputfile& file, const std::string& from, const std::string& to,
                  const filestatus& expected) override {
    return inner_.replace(file, from, to, expected);
  }
  bool syncdirectoryof(const std::string& path) override { return inner_.syncdirectoryof(path); }
  outcome removefile(const std::string& path) override { return inner_.removefile(path); }
  outcome removecreated(outputfile& file, const std::string& path) override {
    return inner_.removecreated(file, path);
  }
  // Nothing is compared here. A derived class that alters the statuses it reports may get an
  // altered one back as `expected`.
  outcome removeifsame(const std::string& path, const filestatus& expected) override {
    return inner_.removeifsame(path, expected);
  }
  outcome removeifsamebytes(const std::string& path, const filestatus& expected, inputfile& archive,
                            std::uint64_t offset) override {
    return inner_.removeifsamebytes(path, expected, archive, offset);
  }
  std::optional<std::uint64_t> changewindow(const std::string& path) override {
    return inner_.changewindow(path);
  }
  outcome removedirectory(const std::string& path) override { return inner_.removedirectory(path); }
  resolvedpath resolvefolder(const std::string& path) override {
    return inner_.resolvefolder(path);
  }
  createdfile createnew(const std::string& path) override { return inner_.createnew(path); }
  outcome removeleftover(const std::string& path) override { return inner_.removeleftover(path); }
  outcome makefolder(const std::string& path) override { return inner_.makefolder(path); }
  moveresult movenew(const std::string& from, const std::string& to) override {
    return inner_.movenew(from, to);
  }
  createdfile createpending(const std::string& path, const std::string& temporary) override {
    return inner_.createpending(path, temporary);
  }
  moveresult namepending(outputfile& file, const std::string& path) override {
    return inner_.namepending(file, path);
  }

 protected:
  // A reference, so it cannot be pointed elsewhere later; protected, so that an override can call
  // the wrapped method, once or repeatedly.
  filesystem& inner_;
};

}  // namespace velkor::platform
