// The file a run writes on Windows: created new, written, and in the end
// renamed or removed through its own handle, so that no other file can be
// the one renamed or removed.
#include <cstring>
#include <vector>

#include "platform/windowsfiles.h"

namespace velkor::platform::windows {

namespace {

// Where an explicit position is needed, it travels in the OVERLAPPED block;
// on a handle opened for synchronous use the call still leaves the file
// pointer just past what it moved.
OVERLAPPED overlappedat(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

// Whether `path` names the file open as `file`, the entry itself if it is a
// link. Windows lets nobody rename or remove the created file while its
// handle is open; this is for what Windows does not see, such as a Linux
// program beside Wine.
bool stillat(HANDLE file, const std::wstring& path) {
  const handle atpath(::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!atpath.valid()) return false;
  const filestatus there = statusof(atpath.get());
  const filestatus mine = statusof(file);
  return there.result == outcome::ok && mine.result == outcome::ok && there.id == mine.id;
}

HANDLE nativeof(outputfile& file) {
  auto* created = dynamic_cast<windowsoutput*>(&file.unwrapped());
  return created == nullptr ? INVALID_HANDLE_VALUE : created->native();
}

}  // namespace

OVERLAPPED* filepointer::at(std::uint64_t offset) {
  if (known_ && offset == position_) return nullptr;
  block_ = overlappedat(offset);
  return &block_;
}

bool windowsoutput::writedirect(std::uint64_t offset, std::span<const std::uint8_t> from) {
  std::size_t done = 0;
  while (done < from.size()) {
    const auto step = static_cast<DWORD>(std::min(from.size() - done, largeststep));
    DWORD put = 0;
    if (!::WriteFile(file_.get(), from.data() + done, step, &put, pointer_.at(offset + done)) ||
        put == 0) {
      pointer_.lost();
      return false;
    }
    done += put;
    pointer_.moved(offset + done);
  }
  return true;
}

// As on POSIX: the entry that stands there goes first (DeleteFileW removes a
// link, not what it leads to, and no folder), and only a new file is made.
// Others may read it, but nobody may write, rename or remove it while it is
// open; the handle itself may rename and remove it.
createdfile createfresh(const std::wstring& path) {
  ::DeleteFileW(path.c_str());
  const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {fromchange(::GetLastError(), path), nullptr, {}};
  auto file = std::make_unique<windowsoutput>(h);
  const filestatus status = statusof(h);
  if (status.result != outcome::ok) return {outcome::failed, nullptr, {}};
  return {outcome::ok, std::move(file), status.id};
}

namespace {

// FileRenameInfo takes the whole "\\?\" path.
bool renamehandle(HANDLE h, const std::wstring& to, bool replace) {
  const std::size_t namebytes = to.size() * sizeof(wchar_t);
  const std::size_t size = offsetof(FILE_RENAME_INFO, FileName) + namebytes + sizeof(wchar_t);
  std::vector<std::uint64_t> buffer((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(namebytes);
  std::memcpy(rename->FileName, to.c_str(), namebytes + sizeof(wchar_t));
  return ::SetFileInformationByHandle(h, FileRenameInfo, rename, static_cast<DWORD>(size)) != 0;
}

}  // namespace

// The flush through the same handle is what makes the rename itself durable:
// on NTFS it commits the file system's log, which holds the rename, before it
// returns.
outcome renamethrough(outputfile& file, const std::wstring& from, const std::wstring& to) {
  const HANDLE h = nativeof(file);
  if (h == INVALID_HANDLE_VALUE || !stillat(h, from)) return outcome::failed;
  if (!renamehandle(h, to, true)) return fromchange(::GetLastError(), to);
  return ::FlushFileBuffers(h) ? outcome::ok : outcome::failed;
}

// What was gathered is written first: the file is whole before it has its
// name. A rename through the handle, unlike MoveFileExW, neither opens the
// file again nor looks the new name up twice.
moveresult namethrough(outputfile& file, const std::wstring& to) {
  auto* created = dynamic_cast<windowsoutput*>(&file.unwrapped());
  if (created == nullptr || !created->drain()) return moveresult::failed;
  if (renamehandle(created->native(), to, false)) return moveresult::moved;
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return moveresult::exists;
  // A scanner opening the new file for a moment.
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return moveresult::busy;
  return moveresult::failed;
}

// Marked for removal through the handle, gone once it closes.
outcome removethrough(outputfile& file, const std::wstring& path) {
  const HANDLE h = nativeof(file);
  if (h == INVALID_HANDLE_VALUE) return outcome::failed;
  if (!stillat(h, path)) return outcome::notfound;
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (!::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition)) {
    return fromchange(::GetLastError(), path);
  }
  return outcome::ok;
}

}  // namespace velkor::platform::windows
