// The Windows side of the platform layer, on the wide Win32 API.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/comparefile.h"
#include "platform/encoding.h"
#include "platform/filesystem.h"
#include "platform/win32.h"
#include "platform/windowsfiles.h"
#include "platform/windowslisting.h"
#include "platform/windowspath.h"
#include "tree/devicename.h"

namespace velkor::platform {

namespace {

using namespace windows;

class windowsinput final : public inputfile {
 public:
  explicit windowsinput(HANDLE h) : file_(h) {}
  HANDLE native() const { return file_.get(); }
  bool readexact(std::uint64_t offset, std::span<std::uint8_t> into) override {
    std::size_t done = 0;
    while (done < into.size()) {
      const auto step = static_cast<DWORD>(std::min(into.size() - done, largeststep));
      DWORD got = 0;
      if (!::ReadFile(file_.get(), into.data() + done, step, &got, pointer_.at(offset + done)) ||
          got == 0) {
        pointer_.lost();
        return false;  // an error, or the end of the file before the last byte
      }
      done += got;
      pointer_.moved(offset + done);
    }
    return true;
  }

 private:
  handle file_;
  filepointer pointer_;
};

}  // namespace

namespace windows {

// The codes that say a path leads nowhere. A name Windows cannot hold (a "*"
// in it, say) cannot be in the tree either; a file met where a folder should
// be is the same case as ENOTDIR on POSIX. Anything else, a denied access
// above all, is a failure and never taken for absence.
outcome fromerror(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:
      return outcome::notfound;
    default:
      return outcome::failed;
  }
}

bool readonly(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// How a call that opens, creates, renames or removes `path` failed. Another
// program holding the file in a way that clashes is `busy`; a denied access
// to a file that is not read-only is often a scanner, the indexer or cloud
// sync with the file open for a moment, or a removal still in progress.
outcome fromchange(DWORD error, const std::wstring& path) {
  switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return outcome::busy;
    case ERROR_ACCESS_DENIED:
      return readonly(path) ? outcome::failed : outcome::denied;
    default:
      return fromerror(error);
  }
}

std::uint64_t ticks(const FILETIME& time) {
  return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// The status of an open file or folder.
filestatus statusof(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return {};
  const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool device = (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0;
  const entrykind kind = directory ? entrykind::directory
                         : device  ? entrykind::other
                                   : entrykind::file;
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  const std::uint64_t index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  const std::uint64_t written = ticks(info.ftLastWriteTime);
  return {outcome::ok, kind, size, {info.dwVolumeSerialNumber, index}, written, written};
}

// Opens a file or a folder for a look at its attributes only: such a handle
// clashes with no other program's sharing, so a file held open by the game
// still shows its size and identity.
HANDLE openforstatus(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace windows

namespace {

// The link itself, not what it points to, when `path` is one: a removal
// through this handle never reaches past a link.
HANDLE openforremoval(const std::wstring& path, DWORD access) {
  // Others may go on reading, but nobody may write, rename or remove the
  // file between the check and the removal.
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Marked for removal through the handle, gone once it closes.
outcome removethrough(HANDLE h, const std::wstring& path) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (!::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition)) {
    return fromchange(::GetLastError(), path);
  }
  return outcome::ok;
}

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
      const auto step = static_cast<DWORD>(std::min(into.size() - done, largeststep));
      DWORD got = 0;
      if (!::ReadFile(h_, into.data() + done, step, &got, &at) || got == 0) return false;
      done += got;
    }
    return true;
  }

 private:
  HANDLE h_;
};

// The path the system gives the open file, "\\?\" form; nothing where it
// cannot tell.
std::optional<std::wstring> finalpathof(HANDLE h) {
  std::wstring final(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(
        h, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::nullopt;
    if (length < final.size()) {
      final.resize(length);
      return final;
    }
    final.resize(length);  // too small: `length` counts the terminating zero too
  }
}

// Two paths that differ at most in case, as the file system compares names.
bool sameiname(const std::wstring& one, const std::wstring& other) {
  if (one.size() > static_cast<std::size_t>(INT_MAX) ||
      other.size() > static_cast<std::size_t>(INT_MAX)) {
    return false;
  }
  return ::CompareStringOrdinal(one.data(), static_cast<int>(one.size()), other.data(),
                                static_cast<int>(other.size()), TRUE) == CSTR_EQUAL;
}

// NTFS stamps every write, in steps of the system clock's tick; a second
// covers it well. FAT, exFAT, network shares and the rest are compared.
std::optional<std::uint64_t> changewindow(const std::string& path) {
  constexpr std::uint64_t second = 10000000;  // in the 100-nanosecond steps of a file time
  const auto wide = widepath(path);
  if (!wide) return std::nullopt;
  const handle file(openforstatus(*wide));
  if (!file.valid()) return std::nullopt;
  wchar_t name[MAX_PATH + 1] = {};
  if (!::GetVolumeInformationByHandleW(file.get(), nullptr, 0, nullptr, nullptr, nullptr, name,
                                       MAX_PATH + 1)) {
    return std::nullopt;
  }
  if (std::wstring_view(name) == L"NTFS") return second;
  return std::nullopt;
}

// Where a folder really is, every link and junction on the way followed.
std::pair<outcome, std::wstring> finalpath(const std::wstring& path);

// A path cut at its last separator: what comes before it, and the last part
// with the separator, so that the two joined give the path again.
std::optional<std::pair<std::wstring, std::wstring>> splitlastpart(const std::wstring& path) {
  const auto slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos) return std::nullopt;
  return std::pair{path.substr(0, slash), path.substr(slash)};
}

// A byte lock far past the end of any archive (their offsets are 32 bits):
// locks on Windows are enforced against every read, so one over data bytes
// would break the game and every other reader. The offset stays below 2^63,
// which every file system takes.
constexpr std::uint64_t holdoffset = 0x7FFF'FFFF'FFFF'FFF0;

// The file stays open for reading only and shares everything, so that it
// can still be read, and renamed once the hold moves to the temporary file.
class windowshold final : public archivehold {
 public:
  explicit windowshold(HANDLE h) : file_(h) {}
  HANDLE get() const { return file_.get(); }
  // Windows replaces no file that is open anywhere, so this hold ends just
  // before the rename. A run that takes hold of the old file in between
  // keeps it open, and the rename then fails: the old archive and every
  // member stay, and the rebuild stays as ARCHIVE_temp.
  void letgoforreplace() override { file_.release(); }

 private:
  handle file_;
};

// Errors that say the file system keeps no locks, not that a lock is held.
bool nolocks(DWORD error) {
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
}

// The file index alone, which GetFileInformationByHandle gives together with
// the volume's serial number. Asking for that serial costs Wine a round trip
// to its mount manager, another process: milliseconds for every member. The
// call is looked up at run time, so velkor.exe still imports kernel32 only.
struct iostatusblock {
  union {
    LONG status;
    void* pointer;
  };
  ULONG_PTR information;
};
using queryinformationfile = LONG(WINAPI*)(HANDLE, iostatusblock*, void*, ULONG, int);
constexpr int fileinternalinformation = 6;

queryinformationfile findqueryinformationfile() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  const FARPROC found = ::GetProcAddress(ntdll, "NtQueryInformationFile");
  queryinformationfile query = nullptr;
  static_assert(sizeof query == sizeof found);
  std::memcpy(&query, &found, sizeof query);
  return query;
}

std::optional<std::uint64_t> fileindex(HANDLE h) {
  static const queryinformationfile query = findqueryinformationfile();
  if (query == nullptr) return std::nullopt;
  iostatusblock done{};
  LARGE_INTEGER index{};
  if (query(h, &done, &index, sizeof index, fileinternalinformation) < 0) return std::nullopt;
  return static_cast<std::uint64_t>(index.QuadPart);
}

// What a file opened in a folder of known volume says of itself, without
// asking for the volume again. A member is an entry of its folder, so it is
// on the folder's volume; only a link can lead elsewhere, and removing a link
// never touches what it leads to, which is all the identity decides there.
// An open entry's status and attributes, the volume taken as known where
// it is (see `statusin`) and asked for where it is not.
struct entryinfo {
  filestatus status;
  DWORD attributes = 0;
};

entryinfo entryin(HANDLE h, const std::optional<DWORD>& volume) {
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  const auto index = volume ? fileindex(h) : std::nullopt;
  if (!index) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return {};
    return {statusof(h), info.dwFileAttributes};
  }
  if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
      !::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
    return {};
  }
  const bool device = (basic.FileAttributes & FILE_ATTRIBUTE_DEVICE) != 0;
  const entrykind kind = standard.Directory ? entrykind::directory
                         : device           ? entrykind::other
                                            : entrykind::file;
  return {{outcome::ok,
           kind,
           static_cast<std::uint64_t>(standard.EndOfFile.QuadPart),
           {*volume, *index},
           static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart),
           static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart)},
          basic.FileAttributes};
}

filestatus statusin(HANDLE h, DWORD volume) { return entryin(h, volume).status; }

// Whether the open file is still the regular file `expected` describes, as
// far as a write would show (see `samewrite`).
bool stillsame(HANDLE h, const filestatus& expected, const std::optional<DWORD>& volume) {
  const filestatus now = entryin(h, volume).status;
  return now.result == outcome::ok && now.kind == entrykind::file && samewrite(expected, now);
}

// One open, for reading, whose handle answers the status too: a member costs
// one open, not one for its status and one for its content. The status is
// that of the handle the rebuild reads from, so it describes exactly what
// was read. Others may read
// the file meanwhile, but neither write, rename nor remove it; a file held
// open for writing fails here, as it would fail to open for reading. The
// volume is asked for unless the folder's is known.
openedfile openstatusof(const std::wstring& path, std::optional<DWORD> volume = std::nullopt) {
  const HANDLE h =
      ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  // A member another program holds open for writing is `busy`, not unreadable.
  if (h == INVALID_HANDLE_VALUE) {
    return {{fromchange(::GetLastError(), path), entrykind::other, 0, {}, 0}, nullptr};
  }
  auto file = std::make_unique<windowsinput>(h);
  const filestatus status = volume ? statusin(h, *volume) : statusof(h);
  if (status.result != outcome::ok || status.kind != entrykind::file) return {status, nullptr};
  return {status, std::move(file)};
}

outcome existsat(const std::wstring& path) {
  if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return outcome::ok;
  return fromerror(::GetLastError());
}

// A name (UTF-8, as every path inside the tool) as a wide name that can be
// put after a folder's "\\?\" path as it is: nothing when the plain API
// would first clean it up (a separator, a trailing dot or space, a device
// name).
std::optional<std::wstring> plainname(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find_first_of("/\\:") != std::string::npos) return std::nullopt;
  if (name.back() == '.' || name.back() == ' ') return std::nullopt;
  const auto wide = widefromutf8(name);
  if (!wide || wide->find(L'\0') != std::wstring::npos || tree::namesdevice(name))
    return std::nullopt;
  return wide;
}

// A listed name as a path inside the tool holds it; nothing for a name no
// UTF-8 holds. Most names are ASCII, which needs no conversion: a folder of
// thousands is listed at every run.
std::optional<std::string> listedname(std::wstring_view name) {
  std::string narrow;
  narrow.reserve(name.size());
  for (const wchar_t c : name) {
    if (c >= 0x80) return utf8fromwide(std::wstring(name));
    narrow.push_back(static_cast<char>(c));
  }
  return narrow;
}

struct findcloser {
  void operator()(HANDLE h) const { ::FindClose(h); }
};

// Whether the folder at `path` can be seen to hold anything but "." and "..".
bool holdsentries(const std::wstring& path) {
  WIN32_FIND_DATAW found{};
  const std::wstring pattern = path + (path.ends_with(L'\\') ? L"*" : L"\\*");
  const HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                      FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return false;
  const std::unique_ptr<void, findcloser> listing(h);
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") return true;
  } while (::FindNextFileW(h, &found));
  return false;
}

// The folder holding `path`, a full "\\?\" path; empty at a root.
std::wstring parentof(const std::wstring& path) {
  const auto split = splitlastpart(path);
  if (!split) return L"";
  std::wstring parent = split->first;
  if (parent.ends_with(L':')) parent += L'\\';  // "\\?\C:" is the volume, not its root
  return parent == path ? L"" : parent;
}

// The volumes of folders already asked about. Asking costs Wine a round trip
// to its mount manager, another process (tens of milliseconds on a busy
// machine), and all folders of a run mostly lie on one volume: a file or
// folder that is no reparse point (no mount point, junction or link) is an
// entry of its parent folder, on the parent's volume, so one question serves
// a whole tree. Asked from several threads at once (removals side by side).
class knownvolumes {
 public:
  std::optional<DWORD> of(const std::wstring& folder) {
    const std::lock_guard guard(lock_);
    return lockedof(folder);
  }

  // The volume of what `path` names, unless it is a reparse point.
  std::optional<DWORD> holding(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return std::nullopt;
    }
    const std::wstring parent = parentof(path);
    if (parent.empty()) return std::nullopt;
    return of(parent);
  }

 private:
  std::optional<DWORD> lockedof(const std::wstring& folder) {
    const auto known = folders_.find(folder);
    if (known != folders_.end()) return known->second;
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return std::nullopt;
    }
    std::optional<DWORD> volume;
    const std::wstring parent = parentof(folder);
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && !parent.empty()) {
      volume = lockedof(parent);
    }
    if (!volume) volume = asked(folder);
    if (volume) folders_[folder] = *volume;
    return volume;
  }

  static std::optional<DWORD> asked(const std::wstring& folder) {
    const handle opened(openforstatus(folder));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!opened.valid() || !::GetFileInformationByHandle(opened.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return std::nullopt;
    }
    return info.dwVolumeSerialNumber;
  }

  std::mutex lock_;
  std::unordered_map<std::wstring, DWORD> folders_;  // a folder's path to its volume
};

// A folder's "\\?\" path made once: a member's path is that and its name, with
// no conversion of the whole path for each member. A name that needs the
// plain API's clean-up goes the whole way through the file system instead.
class windowsfolder final : public folderhandle {
 public:
  windowsfolder(filesystem& fs, knownvolumes& volumes, std::string path, std::wstring wide)
      : fs_(fs),
        volumes_(volumes),
        path_(std::move(path)),
        folder_(std::move(wide)),
        prefix_(folder_) {
    if (!prefix_.ends_with(L'\\')) prefix_ += L'\\';
  }

  outcome lookup(const std::string& name) override {
    const auto wide = plainname(name);
    if (!wide) return fs_.exists(path_ + separator + name);
    return existsat(prefix_ + *wide);
  }

  openedfile openstatus(const std::string& name) override {
    const auto wide = plainname(name);
    if (!wide) return fs_.openstatus(path_ + separator + name);
    return openstatusof(prefix_ + *wide, volume());
  }

  // Listing needs the right to list the folder, which lookups do not: a
  // folder that cannot be listed is left to them.
  std::optional<std::vector<std::string>> list() override {
    WIN32_FIND_DATAW found{};
    const HANDLE h = ::FindFirstFileExW((prefix_ + L"*").c_str(), FindExInfoBasic, &found,
                                        FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    const std::unique_ptr<void, findcloser> listing(h);
    std::vector<std::string> names;
    do {
      const std::wstring_view name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      // A name the tool cannot hold makes the listing one it cannot give.
      std::optional<std::string> listed = listedname(name);
      if (!listed) return std::nullopt;
      names.push_back(std::move(*listed));
    } while (::FindNextFileW(h, &found));
    if (::GetLastError() != ERROR_NO_MORE_FILES) return std::nullopt;
    return names;
  }

 private:
  // The folder's volume, asked for once; nothing if the folder cannot say.
  std::optional<DWORD> volume() {
    if (!volumeasked_) {
      volumeasked_ = true;
      volume_ = volumes_.of(folder_);
    }
    return volume_;
  }

  filesystem& fs_;
  knownvolumes& volumes_;
  std::string path_;
  std::wstring folder_;
  std::wstring prefix_;  // `folder_` and a separator
  bool volumeasked_ = false;
  std::optional<DWORD> volume_;
};

class windowsfilesystem final : public filesystem {
 public:
  // The empty path names nothing, as on POSIX; it has no full form to ask about.
  outcome exists(const std::string& path) override {
    if (path.empty()) return outcome::notfound;
    const auto wide = widepath(path);
    if (!wide) return outcome::failed;
    if (::GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES) return outcome::ok;
    return fromerror(::GetLastError());
  }

  filestatus status(const std::string& path) override {
    if (path.empty()) return {outcome::notfound, entrykind::other, 0, {}, 0};
    const auto wide = widepath(path);
    if (!wide) return {};
    const handle file(openforstatus(*wide));
    if (!file.valid()) return {fromerror(::GetLastError()), entrykind::other, 0, {}, 0};
    const auto volume = volumes_.holding(*wide);
    return volume ? statusin(file.get(), *volume) : statusof(file.get());
  }

  openedfile openstatus(const std::string& path) override {
    if (path.empty()) return {{outcome::notfound, entrykind::other, 0, {}, 0}, nullptr};
    const auto wide = widepath(path);
    if (!wide) return {};
    return openstatusof(*wide);
  }

  std::unique_ptr<folderhandle> openfolder(const std::string& path) override {
    const auto wide = path.empty() ? std::nullopt : widepath(path);
    if (!wide) return std::make_unique<pathfolder>(*this, path);
    return std::make_unique<windowsfolder>(*this, volumes_, path, *wide);
  }

  // Untested under Wine, which cannot make links: the final path of the
  // file opened through the link.
  resolvedpath resolvelink(const std::string& path) override {
    const auto wide = widepath(path);
    if (!wide) return {outcome::failed, path};
    const DWORD attributes = ::GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {fromerror(::GetLastError()), path};
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return {outcome::ok, path};
    const auto [result, final] = finalpath(*wide);
    if (result != outcome::ok) return {result, path};
    std::optional<std::string> resolved = utf8fromwide(final);
    if (!resolved) return {outcome::failed, path};
    return {outcome::ok, std::move(*resolved)};
  }

  heldarchive holdarchive(const std::string& path, holdkind kind) override {
    const auto wide = widepath(path);
    if (!wide) return {};
    // The error is read before anything else is done: an allocation may set it.
    const HANDLE h = ::CreateFileW(
        wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {fromerror(::GetLastError()), nullptr};
    auto hold = std::make_unique<windowshold>(h);
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(holdoffset);
    position.OffsetHigh = static_cast<DWORD>(holdoffset >> 32);
    const DWORD exclusive = kind == holdkind::rebuild ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    if (!::LockFileEx(h, exclusive | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &position)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_LOCK_VIOLATION) return {outcome::held, nullptr};
      if (!nolocks(error)) return {outcome::failed, nullptr};
    }
    // Another run may have put its rebuild at the path after the opening
    // and let go of it before the lock: this hold is then on a file no
    // longer there.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return {};
    const std::uint64_t index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    const filestatus atpath = status(path);
    if (atpath.result != outcome::ok) return {atpath.result, nullptr};
    if (atpath.id != fileid{info.dwVolumeSerialNumber, index}) return {outcome::held, nullptr};
    return {outcome::ok, std::move(hold)};
  }

  volumefacts volume(const std::string& path) override {
    return {changewindow(path), false};
  }

  createdfile create(const std::string& path, createkind kind) override {
    const auto wide = widepath(path);
    if (!wide) return {};
    return createfile(*this, path, *wide, kind);
  }

  outcome remove(const std::string& path, const removecondition& condition) override {
    const auto wide = widepath(path);
    if (!wide) return outcome::failed;
    switch (condition.when) {
      // A temporary file another run is still writing is open without
      // sharing its removal: the removal fails as busy.
      case removecondition::kind::none:
      case removecondition::kind::notheld:
        if (::DeleteFileW(wide->c_str())) return outcome::ok;
        return fromchange(::GetLastError(), *wide);
      case removecondition::kind::samefile:
        return removeifsame(*wide, condition.expected);
      case removecondition::kind::samebytes:
        return removeifsamebytes(*wide, condition.expected, *condition.against, condition.offset);
    }
    return outcome::failed;
  }

  // Under Wine the members of one folder are opened first, their folder is
  // listed once they are all open, and each is checked against its entry
  // there, then through its own handle as elsewhere where the listing cannot
  // tell (a name listed in another spelling, a link).
  std::vector<outcome> removeeach(const std::vector<removerequest>& requests) override {
    if (!listingisfresh()) return removeonebyone(*this, requests);
    std::vector<outcome> removed(requests.size(), outcome::failed);
    std::vector<togethermember> run;
    std::wstring runfolder;
    for (std::size_t index = 0; index < requests.size(); ++index) {
      const removerequest& request = requests[index];
      const auto wide = widepath(request.path);
      if (request.condition.when != removecondition::kind::samefile || !wide) {
        removed[index] = remove(request.path, request.condition);
        continue;
      }
      std::wstring folder = parentof(*wide);
      if (!run.empty() && folder != runfolder) removetogether(runfolder, run, removed);
      if (run.empty()) runfolder = std::move(folder);
      run.push_back({index, *wide, &request.condition.expected});
    }
    if (!run.empty()) removetogether(runfolder, run, removed);
    return removed;
  }

  outcome makefolder(const std::string& path) override {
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

  outcome removedirectory(const std::string& path) override {
    const auto wide = widepath(path);
    if (!wide) return outcome::failed;
    if (::RemoveDirectoryW(wide->c_str())) return outcome::ok;
    const DWORD error = ::GetLastError();
    // A folder another program holds open, say, fails to go whether or not
    // it is empty: one that holds entries would not go anyway.
    if (error == ERROR_DIR_NOT_EMPTY || holdsentries(*wide)) return outcome::notempty;
    return fromchange(error, *wide);
  }

  // FAT and exFAT keep one name per file, and answer so.
  outcome link(const std::string& path, const std::string& to) override {
    const auto from = widepath(path);
    const auto wideto = widepath(to);
    if (!from || !wideto) return outcome::failed;
    if (::CreateHardLinkW(wideto->c_str(), from->c_str(), nullptr)) return outcome::ok;
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return outcome::exists;
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
      return outcome::unsupported;
    }
    return fromchange(error, *from);
  }

  // The check and the rename are calls by path, a moment apart; a read-only
  // file is never replaced, as Windows itself refuses.
  outcome replace(const std::string& path, const std::string& to,
                  const filestatus& replacing) override {
    const auto from = widepath(path);
    const auto wideto = widepath(to);
    if (!from || !wideto) return outcome::failed;
    const filestatus now = status(to);
    if (now.result != outcome::ok) return now.result;
    if (!samefile(replacing, now) || readonly(*wideto)) return outcome::failed;
    if (::MoveFileExW(from->c_str(), wideto->c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return outcome::ok;
    }
    return fromchange(::GetLastError(), *from);
  }

  resolvedpath resolvefolder(const std::string& path) override {
    const auto wide = widepath(path);
    if (!wide) return {};
    const auto [result, final] = finalpath(*wide);
    if (result != outcome::ok) return {result, {}};
    std::optional<std::string> resolved = utf8fromwide(final);
    if (!resolved) return {outcome::failed, {}};
    return {outcome::ok, std::move(*resolved)};
  }

 private:
  // Checks and removes through one handle that nobody may write, rename or
  // remove meanwhile: a save either lands before the check, and the file
  // stays, or waits until the file is gone.
  // The entry is asked about on its folder's volume, as the member was when
  // it was read: asking for the volume costs Wine a round trip to another
  // process for every member.
  outcome removeifsame(const std::wstring& path, const filestatus& expected) {
    const handle file(openforremoval(path, DELETE | FILE_READ_ATTRIBUTES));
    if (!file.valid()) return fromchange(::GetLastError(), path);
    return removeifsamethrough(file.get(), path, expected);
  }

  // The same, through the handle `removeifsame` opened.
  outcome removeifsamethrough(HANDLE file, const std::wstring& path, const filestatus& expected) {
    const entryinfo entry = entryin(file, volumes_.of(parentof(path)));
    if (entry.status.result != outcome::ok) return outcome::failed;
    filestatus now = entry.status;
    if ((entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      // A link: what was read is the file it points to.
      const handle target(openforstatus(path));
      now = target.valid() ? statusof(target.get()) : filestatus{};
    }
    if (now.result != outcome::ok) return now.result;
    if (now.kind != entrykind::file || !samefile(expected, now)) return outcome::failed;
    if (!isentry(file, path)) return outcome::failed;
    return removethrough(file, path);
  }

  // A member of a run `removeeach` removes together, by its index there.
  struct togethermember {
    std::size_t index;
    std::wstring path;
    const filestatus* expected;
  };

  // Removes the members of `run`, all in `folder`, each as `removeifsame`
  // would, and empties `run`. Each is open, so that nobody may write, rename
  // or remove it, from before the listing until its removal: the entry the
  // listing shows at its name is the file its handle holds, which the
  // handle's final path must show under that very name (a handle Wine
  // opened through a Unix link shows the file the link leads to).
  // A member that another of the run holds open (one file under two names,
  // hard links) is removed alone once the run's handles are closed.
  void removetogether(const std::wstring& folder, std::vector<togethermember>& run,
                      std::vector<outcome>& removed) {
    std::vector<std::unique_ptr<handle>> files;
    std::vector<std::size_t> alone;
    for (std::size_t at = 0; at < run.size(); ++at) {
      const HANDLE opened = openforremoval(run[at].path, DELETE | FILE_READ_ATTRIBUTES);
      // Read before anything else is done: an allocation may set it.
      const DWORD error = opened == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
      files.push_back(std::make_unique<handle>(opened));
      if (error == ERROR_SHARING_VIOLATION) {
        alone.push_back(at);
      } else if (error != ERROR_SUCCESS) {
        removed[run[at].index] = fromchange(error, run[at].path);
      }
    }
    const std::optional<folderlisting> listing = listfolder(folder);
    const std::optional<DWORD> volume = volumes_.of(folder);
    for (std::size_t at = 0; at < run.size(); ++at) {
      const togethermember& member = run[at];
      if (!files[at]->valid()) continue;
      removed[member.index] =
          listing && volume
              ? removeiflisted(files[at]->get(), member.path, *member.expected, *listing, *volume)
              : removeifsamethrough(files[at]->get(), member.path, *member.expected);
      files[at]->release();
    }
    for (const std::size_t at : alone) {
      removed[run[at].index] = removeifsame(run[at].path, *run[at].expected);
    }
    run.clear();
  }

  // One member of such a run, checked against its entry in the listing.
  outcome removeiflisted(HANDLE file, const std::wstring& path, const filestatus& expected,
                         const folderlisting& listing, DWORD volume) {
    const auto split = splitlastpart(path);
    const auto final = finalpathof(file);
    const auto entry = split ? listing.find(split->second.substr(1)) : listing.end();
    if (entry == listing.end() || !final || !final->ends_with(split->second) ||
        (entry->second.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return removeifsamethrough(file, path, expected);
    }
    const listedentry& listed = entry->second;
    const bool device = (listed.attributes & FILE_ATTRIBUTE_DEVICE) != 0;
    const bool directory = (listed.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const entrykind kind = directory ? entrykind::directory
                           : device  ? entrykind::other
                                     : entrykind::file;
    const filestatus now{outcome::ok,    kind,          listed.size, {volume, listed.index},
                         listed.written, listed.written};
    if (now.kind != entrykind::file || !samefile(expected, now)) return outcome::failed;
    if (!isentry(final, path)) return outcome::failed;
    return removethrough(file, path);
  }

  // The link itself is opened for the removal, never what it leads to; the
  // bytes are read from the file it leads to, opened too so that nobody
  // writes to it either until the link is gone.
  outcome removeifsamebytes(const std::wstring& path, const filestatus& expected,
                            inputfile& against, std::uint64_t offset) {
    const handle entry(openforremoval(path, DELETE | FILE_READ_DATA | FILE_READ_ATTRIBUTES));
    if (!entry.valid()) return fromchange(::GetLastError(), path);
    const std::optional<DWORD> volume = volumes_.of(parentof(path));
    const entryinfo opened = entryin(entry.get(), volume);
    if (opened.status.result != outcome::ok) return outcome::failed;
    const bool link = (opened.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const handle target(link ? ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, 0, nullptr)
                             : INVALID_HANDLE_VALUE);
    if (link && !target.valid()) return fromchange(::GetLastError(), path);
    const HANDLE content = link ? target.get() : entry.get();
    // What a link leads to may lie on another volume.
    std::optional<DWORD> contentvolume;
    if (!link) contentvolume = volume;
    if (!stillsame(content, expected, contentvolume)) return outcome::failed;
    handlereader reader(content);
    if (comparebytes(reader, 0, against, offset, expected.size) != comparison::same ||
        !stillsame(content, expected, contentvolume) || !isentry(entry.get(), path)) {
      return outcome::failed;
    }
    return removethrough(entry.get(), path);
  }

  // Whether the handle opened for a removal is the entry `path` names, not
  // what it leads to: Wine does not honour FILE_FLAG_OPEN_REPARSE_POINT for
  // a Unix link, and hands out the file the link leads to. Such a handle
  // shows the target's path as its final path; nothing is removed through
  // it. Where the system cannot tell the final path (Wine, for paths of
  // MAX_PATH and more), the handle is taken as opened.
  bool isentry(HANDLE h, const std::wstring& path) { return isentry(finalpathof(h), path); }

  // The same, `final` being the handle's final path.
  bool isentry(const std::optional<std::wstring>& final, const std::wstring& path) {
    if (!final || sameiname(*final, path)) return true;
    // The path may go through a junction or a short name on the way: what
    // counts is the entry's own name in its folder's real place.
    const auto split = splitlastpart(path);
    if (!split) return false;
    const auto [result, folder] = finalpath(split->first);
    return result == outcome::ok && sameiname(*final, folder + split->second);
  }

  knownvolumes volumes_;
};

std::pair<outcome, std::wstring> finalpath(const std::wstring& path) {
  const handle folder(openforstatus(path));
  if (!folder.valid()) return {fromerror(::GetLastError()), {}};
  std::wstring final(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(folder.get(), final.data(), static_cast<DWORD>(final.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) break;
    if (length < final.size()) {
      final.resize(length);
      return {outcome::ok, final};
    }
    final.resize(length);  // too small: `length` counts the terminating zero too
  }
  // Wine answers only for paths shorter than MAX_PATH. A folder that is not
  // a link itself is where its parent really is, under its own name.
  const auto split = splitlastpart(path);
  constexpr std::size_t rootend = 7;  // past "\\?\C:\"
  if (!split || split->first.size() < rootend) return {outcome::failed, {}};
  const handle itself(::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!itself.valid() || !::GetFileInformationByHandle(itself.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return {outcome::failed, {}};
  }
  const auto [result, parent] = finalpath(split->first);
  if (result != outcome::ok) return {outcome::failed, {}};
  return {outcome::ok, parent + split->second};
}

std::optional<std::wstring> fullpathname(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return std::nullopt;
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // too small: `length` counts the terminating zero too
  }
}

}  // namespace

std::optional<std::wstring> widepath(const std::string& path) {
  if (path.empty()) return std::nullopt;
  const std::optional<std::wstring> wide = widefromutf8(path);
  // A zero byte would cut the wide path short and name another file.
  if (!wide || wide->find(L'\0') != std::wstring::npos) return std::nullopt;
  return extendedpath(*wide, fullpathname);
}

filesystem& realfilesystem() {
  static windowsfilesystem instance;
  return instance;
}

}  // namespace velkor::platform
