// What the parts of the Windows side share: an owned handle, the file
// pointer of a handle only the tool moves, how a failed call is read, and the
// status of an open file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/filesystem.h"
#include "platform/gatheringoutput.h"
#include "platform/win32.h"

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

// Small writes gathered as on POSIX, the rest written at once; sequential
// where the file pointer is already at the offset.
class windowsoutput final : public gatheringoutput {
 public:
  explicit windowsoutput(HANDLE h) : file_(h) {}
  ~windowsoutput() override { drain(); }
  HANDLE native() const { return file_.get(); }

 protected:
  bool writedirect(std::uint64_t offset, std::span<const std::uint8_t> from) override;
  bool syncfile() override { return ::FlushFileBuffers(file_.get()) != 0; }
  bool closefile() override { return file_.release(); }

 private:
  handle file_;
  filepointer pointer_;
};

// How a call failed: `fromerror` for a lookup, `fromchange` for a call that
// opens, creates, renames or removes `path` (see windowsfilesystem.cpp).
outcome fromerror(DWORD error);
outcome fromchange(DWORD error, const std::wstring& path);
bool readonly(const std::wstring& path);
// The status of an open file or folder.
filestatus statusof(HANDLE file);
// A handle for a look at attributes only, clashing with no one's sharing.
HANDLE openforstatus(const std::wstring& path);

// A new file at `path`, made only where nothing stands any more.
createdfile createfresh(const std::wstring& path);
// Puts the created file `file`, still at `from`, in place of `to` through
// its own handle, and flushes it, the rename with it, to disk.
outcome renamethrough(outputfile& file, const std::wstring& from, const std::wstring& to);
// Gives the created file `file` the name `to` through its own handle, only
// while nothing has that name.
moveresult namethrough(outputfile& file, const std::wstring& to);
// Removes the created file `file`, while `path` still names it, through its
// own handle.
outcome removethrough(outputfile& file, const std::wstring& path);

}  // namespace velkor::platform::windows
