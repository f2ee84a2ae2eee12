// How a path reaches the wide Win32 API. Paths go in the "\\?\" form,
// which lifts the 260-character limit; since that form also turns off the
// API's own clean-up of a path, the path is made absolute and cleaned up
// first, exactly as the plain API would have done it.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace velkor::platform {

// What GetFullPathNameW does: a path made absolute against the current
// directory, "/" turned into "\", "." and ".." segments resolved. Empty when
// it cannot be done.
using fullpathfunction = std::function<std::optional<std::wstring>(const std::wstring&)>;

// The "\\?\" form of `path`:
// - a path that already starts with "\\?\" is used as given, forward
//   slashes and ".." included, since whoever wrote it asked for no clean-up:
//   only its "." and empty components go, which would name no file;
// - any other path goes through `fullpath`, then a drive-letter path
//   "C:\x" becomes "\\?\C:\x" and a UNC path "\\server\share\x" becomes
//   "\\?\UNC\server\share\x", with no "." or empty component either;
// - a device path such as "\\.\COM1" stays as `fullpath` left it.
std::optional<std::wstring> extendedpath(const std::wstring& path,
                                         const fullpathfunction& fullpath);

#ifdef _WIN32
// A path, which is UTF-8 inside the tool on Windows, in the form the wide API
// is given. Empty when it is not valid UTF-8, so that no name is ever
// replaced by a look-alike.
std::optional<std::wstring> widepath(const std::string& path);
#endif

}  // namespace velkor::platform
