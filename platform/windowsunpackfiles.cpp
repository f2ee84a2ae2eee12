// The Windows side of the calls unpacking adds: making folders, new files
// renamed through their own handle, and a rename that never replaces a file.
#include <windows.h>

#include "platform/filesystem.h"
#include "platform/windowsfiles.h"
#include "platform/windowspath.h"

namespace velkor::platform {

namespace {

// Only ever asked for a temporary name a listing showed free: nothing to
// clear away first, and no identity to ask of the new file. Taken meanwhile,
// it is another run unpacking the same member into the same folder, which
// renames it away in a moment: tried again, as a file held for a moment is.
createdfile createonly(const std::string& path, DWORD access) {
  const auto wide = widepath(path);
  if (!wide) return {};
  const HANDLE h = ::CreateFileW(wide->c_str(), access, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    return {outcome::ok, std::make_unique<windows::windowsoutput>(h), {}};
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
    return {outcome::busy, nullptr, {}};
  return {windows::fromchange(error, *wide), nullptr, {}};
}

}  // namespace

createdfile filesystem::createnew(const std::string& path) {
  return createonly(path, GENERIC_WRITE);
}

// Windows has no file without a name: the file lies under its temporary
// name until renamed through its own handle, which may rename and delete it.
createdfile filesystem::createpending(const std::string&, const std::string& temporary) {
  return createonly(temporary, GENERIC_WRITE | DELETE);
}

moveresult filesystem::namepending(outputfile& file, const std::string& path) {
  const auto wide = widepath(path);
  if (!wide) return moveresult::failed;
  return windows::namethrough(file, *wide);
}

// A temporary file another run is still writing is open without sharing its
// removal: the removal fails as busy.
outcome filesystem::removeleftover(const std::string& path) { return removefile(path); }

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
