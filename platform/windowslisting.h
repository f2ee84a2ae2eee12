// A folder's entries with what the system lists of each, looked up by name,
// and whether that listing tells as much as each file's own handle would.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/win32.h"

namespace velkor::platform::windows {

// One entry as the folder's listing gives it.
struct listedentry {
  DWORD attributes = 0;
  std::uint64_t size = 0;
  std::uint64_t index = 0;  // the file's index on its volume
  std::uint64_t written = 0;
};

using folderlisting = std::unordered_map<std::wstring, listedentry>;

// Every entry of the folder at `path` (a "\\?\" path) by its name as listed,
// "." and ".." left out; nothing where the folder cannot be listed whole.
std::optional<folderlisting> listfolder(const std::wstring& path);

// Whether a folder's listing tells each entry's status as it is at that
// moment, as fresh as a query on the entry's own handle, and for less than
// one such query an entry: under Wine, whose ntdll says so. Wine lists a
// folder in process, reading each Unix file's status as the listing is
// made, while a query on a handle first fetches the file's Unix descriptor
// from the Wine server, for one handle at a time in the whole process. On
// Windows a query on a handle is a call into the system alone, and NTFS
// lists what the folder's own index keeps of each file, which another name
// of the same file (a hard link) can leave behind the file itself.
bool listingisfresh();

}  // namespace velkor::platform::windows
