#include "platform/unfinished.h"

#include <atomic>
#include <cstddef>

namespace velkor::platform {

namespace {

enum slotstate : int { freeslot = 0, busy, registered, taken };

struct slot {
  std::atomic<int> state{freeslot};
  std::atomic<const stoptarget*> target{nullptr};
};

// Enough for a rebuild nested 33 deep and an unpack's writers; a file past
// them is missed by a stop, never by a commit.
constexpr std::size_t slots = 128;
slot table[slots];
std::atomic<bool> stopping{false};

static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<const stoptarget*>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

unfinishedfile::unfinishedfile() {
  stophooks::holdstops();
  for (std::size_t k = 0; k < slots; ++k) {
    int expected = freeslot;
    if (table[k].state.compare_exchange_strong(expected, busy)) {
      slot_ = static_cast<int>(k);
      break;
    }
  }
  // After the slot is busy: a stop that began before sees it busy and waits,
  // or is seen here.
  if (stopping.load()) {
    if (slot_ >= 0) table[slot_].state.store(freeslot);
    stophooks::waitforend();
  }
  if (slot_ < 0) stophooks::letstops();
}

void unfinishedfile::made(const stoptarget& target) {
  if (slot_ < 0 || registered_) return;
  table[slot_].target.store(&target);
  table[slot_].state.store(registered);
  registered_ = true;
  stophooks::letstops();
}

void unfinishedfile::settle() {
  if (slot_ < 0 || !registered_) return;
  stophooks::holdstops();
  int expected = registered;
  if (!table[slot_].state.compare_exchange_strong(expected, busy)) stophooks::waitforend();
  registered_ = false;
}

void unfinishedfile::kept() {
  if (slot_ < 0 || registered_) return;
  table[slot_].state.store(registered);
  registered_ = true;
  stophooks::letstops();
}

void unfinishedfile::gone() {
  if (slot_ < 0) return;
  settle();
  table[slot_].state.store(freeslot);
  slot_ = -1;
  stophooks::letstops();
}

void removeunfinished() {
  stopping.store(true);
  for (;;) {
    bool waiting = false;
    for (slot& each : table) {
      int expected = registered;
      if (each.state.compare_exchange_strong(expected, taken)) {
        stophooks::remove(*each.target.load());
      } else if (expected == busy) {
        waiting = true;
      }
    }
    if (!waiting) return;
    stophooks::waitbriefly();
  }
}

}  // namespace velkor::platform
