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

// The system takes a "\\?\" path exactly as written, so a "." or empty
// component would be asked for as a name of its own: they go, as the plain
// API's clean-up drops them. A separator at the end stays, and so does the
// one after a drive, whose root it names.
std::wstring withoutemptyparts(const std::wstring& path) {
  std::wstring cleaned = extendedprefix;
  std::size_t start = extendedprefix.size();
  while (start <= path.size()) {
    std::size_t cut = path.find(L'\\', start);
    if (cut == std::wstring::npos) cut = path.size();
    const std::wstring part = path.substr(start, cut - start);
    if (!part.empty() && part != L".") {
      if (cleaned.size() > extendedprefix.size()) cleaned += L'\\';
      cleaned += part;
    }
    start = cut + 1;
  }
  const bool driveonly = cleaned.size() == extendedprefix.size() + 2 && cleaned.back() == L':';
  if (driveonly || (path.back() == L'\\' && cleaned.back() != L'\\')) cleaned += L'\\';
  return cleaned;
}

}  // namespace

std::optional<std::wstring> extendedpath(const std::wstring& path,
                                         const fullpathfunction& fullpath) {
  if (startswith(path, extendedprefix)) return withoutemptyparts(path);
  const std::optional<std::wstring> full = fullpath(path);
  if (!full || full->empty()) return std::nullopt;
  if (startswith(*full, extendedprefix)) return withoutemptyparts(*full);
  if (startswith(*full, deviceprefix)) return full;
  if (startswith(*full, uncprefix))
    return withoutemptyparts(extendedprefix + L"UNC\\" + full->substr(uncprefix.size()));
  if (isdriveletterpath(*full)) return withoutemptyparts(extendedprefix + *full);
  return full;
}

}  // namespace velkor::platform
