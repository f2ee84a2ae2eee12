/*
 * Lists a folder through one open handle, a buffer of entries at a time, into a map keyed by name.
 * `listfolder` asks the system for each buffer and `addentries` walks the chain of records in it.
 * A record that does not fit, or an error other than the end of the listing, discards everything
 * gathered so far.
 */
#include "platform/windowslisting.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/windowsfiles.h"

namespace velkor::platform::windows {

namespace {

// A folder of thousands of entries takes a few rounds of this.
constexpr std::size_t listingbuffer = 64 * 1024;

// Adds each entry of one answer; false when the answer does not hold
// together.
bool addentries(const std::vector<LONGLONG>& buffer, folderlisting& into) {
  const auto* const bytes = reinterpret_cast<const unsigned char*>(buffer.data());
  const std::size_t size = buffer.size() * sizeof(LONGLONG);
  std::size_t at = 0;
  for (;;) {
    // `at` never passes `size`, so the subtraction cannot wrap; with `at` equal to `size` it gives
    // 0 and the walk fails here.
    if (size - at < offsetof(FILE_ID_BOTH_DIR_INFO, FileName)) return false;
    const auto* const entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + at);
    const std::size_t namebytes = entry->FileNameLength;
    if (namebytes % sizeof(wchar_t) != 0 ||
        namebytes > size - at - offsetof(FILE_ID_BOTH_DIR_INFO, FileName)) {
      return false;
    }
    std::wstring name(namebytes / sizeof(wchar_t), L'\0');
    // The name carries no terminator and its length counts bytes: 10 bytes make 5 characters.
    std::memcpy(name.data(), bytes + at + offsetof(FILE_ID_BOTH_DIR_INFO, FileName), namebytes);
    if (name != L"." && name != L"..") {
      into[std::move(name)] = {entry->FileAttributes,
                               static_cast<std::uint64_t>(entry->EndOfFile.QuadPart),
                               static_cast<std::uint64_t>(entry->FileId.QuadPart),
                               static_cast<std::uint64_t>(entry->LastWriteTime.QuadPart)};
    }
    if (entry->NextEntryOffset == 0) return true;
    // Records start on 8-byte boundaries, so an offset of 12 is refused before it could misalign
    // the next one.
    if (entry->NextEntryOffset % sizeof(LONGLONG) != 0 || entry->NextEntryOffset > size - at) {
      return false;
    }
    at += entry->NextEntryOffset;
  }
}

}  // namespace

std::optional<folderlisting> listfolder(const std::wstring& path) {
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
  const handle folder(::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.valid()) return std::nullopt;
  // LONGLONG elements, 65536 / 8 = 8192 of them, give the records their alignment.
  std::vector<LONGLONG> buffer(listingbuffer / sizeof(LONGLONG));
  folderlisting listing;
  FILE_INFO_BY_HANDLE_CLASS part = FileIdBothDirectoryRestartInfo;
  while (::GetFileInformationByHandleEx(folder.get(), part, buffer.data(),
                                        static_cast<DWORD>(listingbuffer))) {
    // Only the first call restarts the listing; restarting each time would read the same entries
    // forever.
    part = FileIdBothDirectoryInfo;
    if (!addentries(buffer, listing)) return std::nullopt;
  }
  // The loop ends on any failure, and only this error means every entry was seen.
  if (::GetLastError() != ERROR_NO_MORE_FILES) return std::nullopt;
  return listing;
}

bool listingisfresh() {
  // Worked out once, on the first call, and kept for the process.
  static const bool wine = [] {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

}  // namespace velkor::platform::windows
