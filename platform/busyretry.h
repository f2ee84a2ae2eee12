// Waits out files that another program holds for a moment. On Windows,
// scanners, the search indexer and cloud sync open new or changed files
// briefly; a call that meets such a moment is made again after growing
// pauses, about two seconds in all, before its failure counts. Opening a
// member, creating the temporary archive, replacing the archive, removing a
// member (compared or not) or a folder, giving a new file its name, and
// putting a kept original back
// are waited for; nothing else is.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

#include "platform/filesystem.h"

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
  // The file comes back with a `commit` as patient.
  createdfile create(const std::string& path, createkind kind) override;
  // A leftover another run is writing is never waited for.
  outcome remove(const std::string& path, const removecondition& condition) override;
  // Each removal as patient as `remove`, the first tries made together.
  std::vector<outcome> removeeach(const std::vector<removerequest>& requests) override;
  outcome removedirectory(const std::string& path) override;
  outcome replace(const std::string& path, const std::string& to,
                  const filestatus& replacing) override;

  // Makes `attempt` until it ends in something other than a short-lived
  // failure, or the pauses run out. `outcomeof` reads how a try ended.
  template <typename result>
  result again(const std::function<result()>& attempt,
               const std::function<outcome(const result&)>& outcomeof);
  // The same, `tried` being how the first try ended.
  template <typename result>
  result againafter(result tried, const std::function<result()>& attempt,
                    const std::function<outcome(const result&)>& outcomeof);

  static void sleep(std::chrono::milliseconds pause);

 private:
  pausefunction pause_;
  // A denied access that outlasted every pause is taken as lasting: later
  // ones fail at once, so that a folder the user may not delete from does
  // not cost two seconds a member. Learnt by whichever thread met it.
  std::atomic<bool> deniedlasts_ = false;
};

}  // namespace velkor::platform
