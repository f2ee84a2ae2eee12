// The Windows side of the calls unpacking adds: making folders, and a rename
// that never replaces a file.
#include <windows.h>

#include "platform/filesystem.h"
#include "platform/windowspath.h"

namespace velkor::platform {

// Only ever asked for a name a listing showed free: the create that clears
// the way first costs no more here.
createdfile filesystem::createnew(const std::string& path) { return createwrite(path); }

outcome filesystem::makefolder(const std::string& path) {
  const auto wide = widepath(path);
  if (!wide) return outcome::failed;
  if (::CreateDirectoryW(wide->c_str(), nullptr)) return outcome::ok;
  const DWORD error = ::GetLastError();
  if (error == ERROR_PATH_NOT_FOUND) return outcome::notfound;
  const DWORD attributes = ::GetFileAttributesW(wide->c_str());
  if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return outcome::ok;
  }
  return outcome::failed;
}

// Without MOVEFILE_REPLACE_EXISTING the move fails where the name is taken.
moveresult filesystem::movenew(const std::string& from, const std::string& to) {
  const auto widefrom = widepath(from);
  const auto wideto = widepath(to);
  if (!widefrom || !wideto) return moveresult::failed;
  if (::MoveFileExW(widefrom->c_str(), wideto->c_str(), 0)) return moveresult::moved;
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return moveresult::exists;
  // A scanner or the indexer opening the new file for a moment.
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return moveresult::busy;
  return moveresult::failed;
}

}  // namespace velkor::platform
