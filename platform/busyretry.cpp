/*
 * Wraps another file system and makes some of its calls again while they end in a short-lived
 * failure. A call is handed over as a lambda, with a function that reads the outcome from its
 * result; `again` makes the first try and `againafter` does the waiting and the further tries.
 * Opened folders and created files come back wrapped, so later calls on them go through the same
 * loop and share its one flag for lasting denials. The wrappers keep a reference to the busyretry,
 * which must outlive them.
 */
#include "platform/busyretry.h"

#include <thread>

namespace velkor::platform {

namespace {

using namespace std::chrono_literals;

// A folder whose members are opened with the same patience.
class retryingfolder final : public folderhandle {
 public:
  retryingfolder(std::unique_ptr<folderhandle> inner, busyretry& owner)
      : inner_(std::move(inner)), owner_(owner) {}
  outcome lookup(const std::string& name) override { return inner_->lookup(name); }
  std::optional<std::vector<std::string>> list() override { return inner_->list(); }
  // Only this call waits; `lookup` and `list` pass straight through, so their first outcome is
  // final.
  openedfile openstatus(const std::string& name) override {
    return owner_.again<openedfile>([&] { return inner_->openstatus(name); },
                                    [](const openedfile& opened) { return opened.status.result; });
  }

 private:
  std::unique_ptr<folderhandle> inner_;
  busyretry& owner_;
};

// For calls whose result is already the outcome, so that they fit the `outcomeof` parameter.
outcome itself(const outcome& result) { return result; }

// A file whose naming is waited for as well.
class retryingoutput final : public forwardingoutput {
 public:
  retryingoutput(std::unique_ptr<outputfile> inner, busyretry& owner)
      : forwardingoutput(std::move(inner)), owner_(owner) {}
  commitresult commit(const std::string& to, const std::optional<filestatus>& replacing) override {
    return owner_.again<commitresult>([&] { return inner_->commit(to, replacing); },
                                      [](const commitresult& tried) { return tried.result; });
  }

 private:
  busyretry& owner_;
};

}  // namespace

// Doubles up to 640 ms; the last pause is 730 ms so that the sum is 2000 ms. Eight pauses allow
// nine tries in all.
const std::chrono::milliseconds busyretry::pauses[8] = {10ms,  20ms,  40ms,  80ms,
                                                        160ms, 320ms, 640ms, 730ms};

busyretry::busyretry(filesystem& inner, pausefunction pause)
    : forwardingfilesystem(inner), pause_(std::move(pause)) {}

void busyretry::sleep(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

template <typename result>
result busyretry::again(const std::function<result()>& attempt,
                        const std::function<outcome(const result&)>& outcomeof) {
  return againafter(attempt(), attempt, outcomeof);
}

template <typename result>
result busyretry::againafter(result tried, const std::function<result()>& attempt,
                             const std::function<outcome(const result&)>& outcomeof) {
  // Each round judges the latest try before it pauses, so the ninth try, made after the last
  // pause, is judged only below the loop.
  for (const auto pause : pauses) {
    const outcome ended = outcomeof(tried);
    // Once denials are known to last, a denied try returns without a pause; other short-lived
    // failures still get every pause.
    if (!worthretrying(ended) || (ended == outcome::denied && deniedlasts_)) return tried;
    pause_(pause);
    tried = attempt();
  }
  // Reached only when all pauses are used up. The last try may have ended in any way, so the flag
  // is set only if it was still denied; nothing here clears it again.
  if (outcomeof(tried) == outcome::denied) deniedlasts_ = true;
  return tried;
}

openedfile busyretry::openstatus(const std::string& path) {
  return again<openedfile>([&] { return inner_.openstatus(path); },
                           [](const openedfile& opened) { return opened.status.result; });
}

std::unique_ptr<folderhandle> busyretry::openfolder(const std::string& path) {
  return std::make_unique<retryingfolder>(inner_.openfolder(path), *this);
}

createdfile busyretry::create(const std::string& path, createkind kind) {
  createdfile created = again<createdfile>([&] { return inner_.create(path, kind); },
                                           [](const createdfile& tried) { return tried.result; });
  // A failed creation may carry no file, and then there is nothing to wrap.
  if (created.file) created.file = std::make_unique<retryingoutput>(std::move(created.file), *this);
  return created;
}

outcome busyretry::remove(const std::string& path, const removecondition& condition) {
  if (condition.when == removecondition::kind::notheld) return inner_.remove(path, condition);
  return again<outcome>([&] { return inner_.remove(path, condition); }, itself);
}

std::vector<outcome> busyretry::removeeach(const std::vector<removerequest>& requests) {
  std::vector<outcome> removed = inner_.removeeach(requests);
  for (std::size_t index = 0; index < requests.size(); ++index) {
    const removerequest& request = requests[index];
    if (request.condition.when == removecondition::kind::notheld) continue;
    // The joint call already made the first try, so its outcome goes in as `tried`, and only a
    // short-lived failure leads to a removal of its own. This relies on the outcomes standing in
    // the order of the requests.
    removed[index] = againafter<outcome>(
        removed[index], [&] { return inner_.remove(request.path, request.condition); }, itself);
  }
  return removed;
}

outcome busyretry::removedirectory(const std::string& path) {
  return again<outcome>([&] { return inner_.removedirectory(path); }, itself);
}

outcome busyretry::replace(const std::string& path, const std::string& to,
                           const filestatus& replacing) {
  return again<outcome>([&] { return inner_.replace(path, to, replacing); }, itself);
}

}  // namespace velkor::platform
