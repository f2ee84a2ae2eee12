// Waits out files that another program holds for a moment. On Windows,
// scanners, the search indexer and cloud sync open new or changed files
// briefly; a call that meets such a moment is made again after growing
// pauses, about two seconds in all, before its failure counts. Opening a
// member, creating the temporary archive, replacing the archive and removing
// a member or a folder are waited for; nothing else is.
#pragma once

#include <chrono>
#include <functional>

#include "platform/filesystem.h"

namespace velkor::platform {

class busyretry final : public filesystem {
 public:
  using pausefunction = std::function<void(std::chrono::milliseconds)>;
  // The pauses between tries of one call, about two seconds in all.
  static const std::chrono::milliseconds pauses[8];

  // `pause` waits; tests put one in that does not.
  explicit busyretry(filesystem& inner, pausefunction pause = sleep);

  outcome exists(const std::string& path) override { return inner_.exists(path); }
  filestatus status(const std::string& path) override { return inner_.status(path); }
  std::unique_ptr<inputfile> openread(const std::string& path) override {
    return inner_.openread(path);
  }
  openedfile openstatus(const std::string& path) override;
  std::unique_ptr<folderhandle> openfolder(const std::string& path) override;
  createdfile createwrite(const std::string& path) override;
  resolvedpath resolvelink(const std::string& path) override { return inner_.resolvelink(path); }
  // Another run's hold is never waited for.
  heldarchive holdarchive(const std::string& path) override { return inner_.holdarchive(path); }
  bool copyaccess(const std::string& from, const std::string& to) override {
    return inner_.copyaccess(from, to);
  }
  copyresult copyrange(inputfile& from, std::uint64_t fromoffset, outputfile& to,
                       std::uint64_t tooffset, std::uint64_t length) override {
    return inner_.copyrange(from, fromoffset, to, tooffset, length);
  }
  outcome replace(const std::string& from, const std::string& to) override;
  bool syncdirectoryof(const std::string& path) override { return inner_.syncdirectoryof(path); }
  outcome removefile(const std::string& path) override;
  outcome removeifsame(const std::string& path, const filestatus& expected) override;
  outcome removedirectory(const std::string& path) override;
  resolvedpath resolvefolder(const std::string& path) override {
    return inner_.resolvefolder(path);
  }

  // Makes `attempt` until it ends in something other than a short-lived
  // failure, or the pauses run out. `outcomeof` reads how a try ended.
  template <typename result>
  result again(const std::function<result()>& attempt,
               const std::function<outcome(const result&)>& outcomeof);

  static void sleep(std::chrono::milliseconds pause);

 private:
  filesystem& inner_;
  pausefunction pause_;
  // A denied access that outlasted every pause is taken as lasting: later
  // ones fail at once, so that a folder the user may not delete from does
  // not cost two seconds a member.
  bool deniedlasts_ = false;
};

}  // namespace velkor::platform
