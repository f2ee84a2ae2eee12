// The files this run made at a name and has not committed, for a stop to
// remove (platform/stop.h). A fixed table of slots, each a state changed by
// compare-and-swap alone: a signal handler walks it without a lock or an
// allocation, and of a file's owner and the stop exactly one acts on it.
// While its owner makes, names or removes a file, the slot is busy and a
// stop waits for it; on POSIX the owner's thread holds the stop signals
// meanwhile, so that the handler never waits on the thread it interrupted,
// and makes only system calls there (no allocation, no lock), so that the
// wait ends whatever the interrupted thread held.
#pragma once

namespace velkor::platform {

// What a stop removes a file by, as each system keeps it: a path and the
// file's identity on POSIX, the file's own handle on Windows.
struct stoptarget;

// One file's place in the table. Only its owner's thread calls it.
class unfinishedfile {
 public:
  // Taken before the file is made: a stop that comes meanwhile waits for
  // `made` or `gone`, so it can never fall between the create and the entry.
  // Once a stop has begun, no new file is made: the thread waits for the
  // process to end.
  unfinishedfile();
  ~unfinishedfile() { gone(); }
  unfinishedfile(const unfinishedfile&) = delete;
  unfinishedfile& operator=(const unfinishedfile&) = delete;

  // The file stands: a stop removes it through `target` from now on, which
  // must outlive this entry.
  void made(const stoptarget& target);
  // Before the file is named, removed or closed: a stop leaves it to the
  // owner, and waits until `gone` or `kept`. Where a stop has taken the file
  // already, the thread waits for the process to end.
  void settle();
  // Not named after all, it is still the run's to commit: a stop removes it.
  void kept();
  // Named, removed or closed: a stop leaves it alone.
  void gone();

 private:
  int slot_ = -1;  // none where the table was full: a stop then misses the file
  bool registered_ = false;
};

// Removes every file still in the table, waiting for those whose owners are
// at work: the stop's first step, on whichever thread it runs.
void removeunfinished();

// What each system gives the table (platform/posixstop.cpp,
// platform/windowsstop.cpp).
namespace stophooks {
// Hold and let through the stop signals on this thread (POSIX only).
void holdstops();
void letstops();
// A moment's wait for an owner at work.
void waitbriefly();
// For a thread that may go no further: the stop ends the process.
[[noreturn]] void waitforend();
// Removes the file `target` names, only while it is still this run's.
void remove(const stoptarget& target);
}  // namespace stophooks

}  // namespace velkor::platform
