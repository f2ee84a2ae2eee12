// What the parts of the Windows side share: an owned handle, the file
// pointer of a handle only the tool moves, how a failed call is read, the
// status of an open file, and how a file is created.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/filesystem.h"
#include "platform/win32.h"

namespace velkor::platform {

// What a stop removes a file by (platform/unfinished.h): the run's own
// handle, opened with the right to remove it.
struct stoptarget {
  HANDLE file = INVALID_HANDLE_VALUE;
};

}  // namespace velkor::platform

namespace velkor::platform::windows {

// Owns one handle and closes it exactly once.
class handle {
 public:
  explicit handle(HANDLE h) : h_(h) {}
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;
  ~handle() { release(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  bool release() {
    if (!valid()) return true;
    const BOOL closed = ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    return closed != 0;
  }

 private:
  HANDLE h_;
};

// ReadFile and WriteFile move at most a DWORD per call; a round 1 GiB keeps
// every step well inside that.
inline constexpr std::size_t largeststep = std::size_t{1} << 30;

// The file pointer of a handle only this object moves: a call at the
// position it is at anyway goes without an explicit offset, as a plain
// sequential read or write. After a failure the position is unknown.
class filepointer {
 public:
  OVERLAPPED* at(std::uint64_t offset);
  void moved(std::uint64_t to) {
    position_ = to;
    known_ = true;
  }
  void lost() { known_ = false; }

 private:
  std::uint64_t position_ = 0;  // a new handle starts at the file's start
  bool known_ = true;
  OVERLAPPED block_{};
};

// Clears a console's cells from its cursor to the end of the row in place:
// the cursor stays, and nothing is written that the console could wrap. It
// touches no stream, so the stop's own thread may call it too.
void clearconsolerow(HANDLE console);

// How a call failed: `fromerror` for a lookup, `fromchange` for a call that
// opens, creates, renames or removes `path` (see windowsfilesystem.cpp).
outcome fromerror(DWORD error);
outcome fromchange(DWORD error, const std::wstring& path);
bool readonly(const std::wstring& path);
// The status of an open file or folder.
filestatus statusof(HANDLE file);
// A handle for a look at attributes only, clashing with no one's sharing.
HANDLE openforstatus(const std::wstring& path);

// A new file at `path` (`wide` its wide form) as `kind` says
// (platform/windowsoutput.cpp); `fs` tells what stands at the name a rebuild
// replaces.
createdfile createfile(filesystem& fs, const std::string& path, const std::wstring& wide,
                       createkind kind);

}  // namespace velkor::platform::windows
