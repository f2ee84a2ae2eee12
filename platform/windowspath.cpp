// Plain string work, no Windows header: it is built and tested on every
// platform.
#include "platform/windowspath.h"

namespace velkor::platform {

namespace {

const std::wstring extendedprefix = L"\\\\?\\";
const std::wstring deviceprefix = L"\\\\.\\";
const std::wstring uncprefix = L"\\\\";

bool startswith(const std::wstring& text, const std::wstring& start) {
  return text.compare(0, start.size(), start) == 0;
}

bool isdriveletterpath(const std::wstring& path) {
  if (path.size() < 3 || path[1] != L':' || path[2] != L'\\') return false;
  const wchar_t letter = path[0];
  return (letter >= L'A' && letter <= L'Z') || (letter >= L'a' && letter <= L'z');
}

}  // namespace

std::optional<std::wstring> extendedpath(const std::wstring& path,
                                         const fullpathfunction& fullpath) {
  if (startswith(path, extendedprefix)) return path;
  const std::optional<std::wstring> full = fullpath(path);
  if (!full || full->empty()) return std::nullopt;
  if (startswith(*full, extendedprefix) || startswith(*full, deviceprefix)) return full;
  if (startswith(*full, uncprefix))
    return extendedprefix + L"UNC\\" + full->substr(uncprefix.size());
  if (isdriveletterpath(*full)) return extendedprefix + *full;
  return full;
}

}  // namespace velkor::platform
