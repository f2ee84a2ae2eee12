// Comparing a member with the new archive and removing it on Windows, all
// through one handle that no other program may write through meanwhile; and
// which volumes stamp every write.
#include <string_view>

#include "platform/compare.h"
#include "platform/comparefile.h"
#include "platform/win32.h"
#include "platform/windowspath.h"

namespace velkor::platform {

namespace {

// Owns one handle and closes it exactly once.
class ownedhandle {
 public:
  explicit ownedhandle(HANDLE h) : h_(h) {}
  ownedhandle(const ownedhandle&) = delete;
  ownedhandle& operator=(const ownedhandle&) = delete;
  ~ownedhandle() {
    if (valid()) ::CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

// Reads an open handle it does not own at explicit offsets.
class handlereader final : public inputfile {
 public:
  explicit handlereader(HANDLE h) : h_(h) {}
  bool readexact(std::uint64_t offset, std::span<std::uint8_t> into) override {
    std::size_t done = 0;
    while (done < into.size()) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>((offset + done) & 0xFFFFFFFFu);
      at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
      DWORD got = 0;
      if (!::ReadFile(h_, into.data() + done, static_cast<DWORD>(into.size() - done), &got, &at) ||
          got == 0) {
        return false;
      }
      done += got;
    }
    return true;
  }

 private:
  HANDLE h_;
};

// As the rest of the platform layer reads a failed open: a clash with
// another program's sharing is worth waiting for, and so is a denied access
// to a file that is not read-only.
outcome fromopen(DWORD error, const std::wstring& path) {
  switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return outcome::busy;
    case ERROR_ACCESS_DENIED: {
      const DWORD attributes = ::GetFileAttributesW(path.c_str());
      const bool readonly =
          attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
      return readonly ? outcome::failed : outcome::denied;
    }
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return outcome::notfound;
    default:
      return outcome::failed;
  }
}

// Whether the open file is still the one `expected` describes.
bool stillsame(HANDLE h, const filestatus& expected) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return false;
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return false;
  }
  filestatus now;
  now.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  now.id = {info.dwVolumeSerialNumber,
            (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  now.changed = (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                info.ftLastWriteTime.dwLowDateTime;
  return samefile(expected, now);
}

}  // namespace

// The link itself is opened for the removal, never what it leads to; the
// bytes are read from the file it leads to, opened too so that nobody
// writes to it either until the link is gone.
outcome windowsremoveifsamebytes(const std::string& path, const filestatus& expected,
                                 inputfile& archive, std::uint64_t offset) {
  const auto wide = widepath(path);
  if (!wide) return outcome::failed;
  const ownedhandle entry(::CreateFileW(
      wide->c_str(), DELETE | FILE_READ_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!entry.valid()) return fromopen(::GetLastError(), *wide);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(entry.get(), &info)) return outcome::failed;
  const bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const ownedhandle target(link ? ::CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                nullptr, OPEN_EXISTING, 0, nullptr)
                                : INVALID_HANDLE_VALUE);
  if (link && !target.valid()) return fromopen(::GetLastError(), *wide);
  const HANDLE content = link ? target.get() : entry.get();
  if (!stillsame(content, expected)) return outcome::failed;
  handlereader reader(content);
  if (comparebytes(reader, 0, archive, offset, expected.size) != comparison::same ||
      !stillsame(content, expected)) {
    return outcome::failed;
  }
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (!::SetFileInformationByHandle(entry.get(), FileDispositionInfo, &disposition,
                                    sizeof(disposition))) {
    return fromopen(::GetLastError(), *wide);
  }
  return outcome::ok;  // gone once the handle closes, right here
}

// NTFS stamps every write, in steps of the system clock's tick; a second
// covers it well. FAT, exFAT, network shares and the rest are compared.
std::optional<std::uint64_t> windowschangewindow(const std::string& path) {
  constexpr std::uint64_t second = 10000000;  // in the 100-nanosecond steps of a file time
  const auto wide = widepath(path);
  if (!wide) return std::nullopt;
  const ownedhandle file(::CreateFileW(
      wide->c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return std::nullopt;
  wchar_t name[MAX_PATH + 1] = {};
  if (!::GetVolumeInformationByHandleW(file.get(), nullptr, 0, nullptr, nullptr, nullptr, name,
                                       MAX_PATH + 1)) {
    return std::nullopt;
  }
  if (std::wstring_view(name) == L"NTFS") return second;
  return std::nullopt;
}

}  // namespace velkor::platform
