// Waits out files that another program holds for a moment. On Windows,
// scanners, the search indexer and cloud sync open new or changed files
// briefly; a call that meets such a moment is made again after growing
// pauses, about two seconds in all, before its failure counts. Opening a
// member, creating the temporary archive, replacing the archive, removing a
// member (compared or not) or a folder, and giving an unpacked file its name
// are waited for; nothing else is.
#pragma once

#include <chrono>
#include <functional>

#include "platform/forwardingfilesystem.h"

namespace velkor::platform {

class busyretry final : public forwardingfilesystem {
 public:
  using pausefunction = std::function<void(std::chrono::milliseconds)>;
  // The pauses between tries of one call, about two seconds in all.
  static const std::chrono::milliseconds pauses[8];

  // `pause` waits; tests put one in that does not.
  explicit busyretry(filesystem& inner, pausefunction pause = sleep);

  openedfile openstatus(const std::string& path) override;
  std::unique_ptr<folderhandle> openfolder(const std::string& path) override;
  createdfile createwrite(const std::string& path) override;
  outcome replace(outputfile& file, const std::string& from, const std::string& to,
                  const filestatus& expected) override;
  outcome removefile(const std::string& path) override;
  outcome removeifsame(const std::string& path, const filestatus& expected) override;
  outcome removeifsamebytes(const std::string& path, const filestatus& expected, inputfile& archive,
                            std::uint64_t offset) override;
  outcome removedirectory(const std::string& path) override;
  createdfile createnew(const std::string& path) override;
  moveresult movenew(const std::string& from, const std::string& to) override;
  createdfile createpending(const std::string& path, const std::string& temporary) override;
  moveresult namepending(outputfile& file, const std::string& path) override;

  // Makes `attempt` until it ends in something other than a short-lived
  // failure, or the pauses run out. `outcomeof` reads how a try ended.
  template <typename result>
  result again(const std::function<result()>& attempt,
               const std::function<outcome(const result&)>& outcomeof);

  static void sleep(std::chrono::milliseconds pause);

 private:
  pausefunction pause_;
  // A denied access that outlasted every pause is taken as lasting: later
  // ones fail at once, so that a folder the user may not delete from does
  // not cost two seconds a member.
  bool deniedlasts_ = false;
};

}  // namespace velkor::platform
