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
  std::optional<foldernames> list() override { return inner_->list(); }
  openedfile openstatus(const std::string& name) override {
    return owner_.again<openedfile>([&] { return inner_->openstatus(name); },
                                    [](const openedfile& opened) { return opened.status.result; });
  }

 private:
  std::unique_ptr<folderhandle> inner_;
  busyretry& owner_;
};

outcome itself(const outcome& result) { return result; }

}  // namespace

const std::chrono::milliseconds busyretry::pauses[8] = {10ms,  20ms,  40ms,  80ms,
                                                        160ms, 320ms, 640ms, 730ms};

busyretry::busyretry(filesystem& inner, pausefunction pause)
    : forwardingfilesystem(inner), pause_(std::move(pause)) {}

void busyretry::sleep(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

template <typename result>
result busyretry::again(const std::function<result()>& attempt,
                        const std::function<outcome(const result&)>& outcomeof) {
  result tried = attempt();
  for (const auto pause : pauses) {
    const outcome ended = outcomeof(tried);
    if (!worthretrying(ended) || (ended == outcome::denied && deniedlasts_)) return tried;
    pause_(pause);
    tried = attempt();
  }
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

createdfile busyretry::createwrite(const std::string& path) {
  return again<createdfile>([&] { return inner_.createwrite(path); },
                            [](const createdfile& created) { return created.result; });
}

outcome busyretry::replace(outputfile& file, const std::string& from, const std::string& to,
                           const filestatus& expected) {
  return again<outcome>([&] { return inner_.replace(file, from, to, expected); }, itself);
}

outcome busyretry::removefile(const std::string& path) {
  return again<outcome>([&] { return inner_.removefile(path); }, itself);
}

outcome busyretry::removeifsame(const std::string& path, const filestatus& expected) {
  return again<outcome>([&] { return inner_.removeifsame(path, expected); }, itself);
}

outcome busyretry::removeifsamebytes(const std::string& path, const filestatus& expected,
                                     inputfile& archive, std::uint64_t offset) {
  return again<outcome>([&] { return inner_.removeifsamebytes(path, expected, archive, offset); },
                        itself);
}

outcome busyretry::removedirectory(const std::string& path) {
  return again<outcome>([&] { return inner_.removedirectory(path); }, itself);
}

}  // namespace velkor::platform

namespace velkor::platform {

createdfile busyretry::createnew(const std::string& path) {
  return again<createdfile>([&] { return inner_.createnew(path); },
                            [](const createdfile& created) { return created.result; });
}

moveresult busyretry::movenew(const std::string& from, const std::string& to) {
  return again<moveresult>([&] { return inner_.movenew(from, to); },
                           [](const moveresult& moved) {
                             return moved == moveresult::busy ? outcome::busy : outcome::ok;
                           });
}

createdfile busyretry::createpending(const std::string& path, const std::string& temporary) {
  return again<createdfile>([&] { return inner_.createpending(path, temporary); },
                            [](const createdfile& created) { return created.result; });
}

moveresult busyretry::namepending(outputfile& file, const std::string& path) {
  return again<moveresult>([&] { return inner_.namepending(file, path); },
                           [](const moveresult& moved) {
                             return moved == moveresult::busy ? outcome::busy : outcome::ok;
                           });
}

}  // namespace velkor::platform
