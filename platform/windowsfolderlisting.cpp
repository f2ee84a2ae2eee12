/*
 * Lists the names directly inside a folder as UTF-8 strings, without descending further; a folder
 * that cannot be read to its end gives no list at all, not a shorter one.
 */
#include <climits>
#include <memory>
#include <string_view>

#include "platform/folderlisting.h"
#include "platform/win32.h"
#include "platform/windowspath.h"

namespace velkor::platform {

namespace {

struct findcloser {
  void operator()(HANDLE h) const { ::FindClose(h); }
};

// A listed name as a path inside the tool holds it. A lone surrogate, which
// no UTF-8 holds, comes out as U+FFFD: the name then reads as missing.
std::string utf8of(std::wstring_view wide) {
  if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int units = static_cast<int>(wide.size());
  // Measures only; as the unit count is passed, no terminator is counted: L"é" is 1 unit and gives
  // 2 bytes.
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  if (::WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, text.data(), length, nullptr,
                            nullptr) != length) {
    return {};
  }
  return text;
}

}  // namespace

std::optional<std::vector<std::string>> listfolder(const std::string& path) {
  const auto wide = widepath(path);
  if (!wide) return std::nullopt;
  // "\\?\C:\" becomes "\\?\C:\*" and "\\?\C:\a" becomes "\\?\C:\a\*".
  const std::wstring pattern = *wide + (wide->ends_with(L'\\') ? L"*" : L"\\*");
  WIN32_FIND_DATAW found{};
  const HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                      FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  // Taken over only after the check: INVALID_HANDLE_VALUE is not null, so the deleter would run on
  // it.
  const std::unique_ptr<void, findcloser> listing(h);
  std::vector<std::string> names;
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(utf8of(name));
  } while (::FindNextFileW(h, &found));
  // FindNextFileW returns zero both at the end and on failure; the error code, read before any
  // other call, tells them apart.
  if (::GetLastError() != ERROR_NO_MORE_FILES) return std::nullopt;
  return names;
}

}  // namespace velkor::platform
