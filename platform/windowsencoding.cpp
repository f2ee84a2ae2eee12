// Text into and out of UTF-8 on Windows. No conversion here ever picks a
// look-alike: each one fails where the text has no exact form.
#include <climits>

#include "platform/encoding.h"
#include "platform/printablepath.h"
#include "platform/win32.h"

namespace velkor::platform {

namespace {

std::optional<std::wstring> towide(UINT codepage, const std::string& text) {
  if (text.empty()) return std::wstring();
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const int bytes = static_cast<int>(text.size());
  const int length =
      ::MultiByteToWideChar(codepage, MB_ERR_INVALID_CHARS, text.data(), bytes, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (::MultiByteToWideChar(codepage, MB_ERR_INVALID_CHARS, text.data(), bytes, wide.data(),
                            length) != length) {
    return std::nullopt;
  }
  return wide;
}

// WC_ERR_INVALID_CHARS: half of a surrogate pair fails rather than turning
// into U+FFFD.
std::optional<std::string> toutf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  if (wide.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const int units = static_cast<int>(wide.size());
  const int length = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), units,
                                           nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(length), '\0');
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), units, text.data(), length,
                            nullptr, nullptr) != length) {
    return std::nullopt;
  }
  return text;
}

// A name the code page cannot read, for a message: each character it can
// read as itself (a character is at most four bytes in any code page), each
// byte it cannot as "\xHH".
std::string shownname(const std::string& bytes) {
  std::string shown;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t length = 1;
    std::optional<std::string> character;
    for (; length <= 4 && i + length <= bytes.size() && !character; ++length) {
      if (const auto wide = towide(CP_ACP, bytes.substr(i, length))) character = toutf8(*wide);
    }
    if (character) {
      shown += *character;
      i += length - 1;
    } else {
      shown += escapedpath(bytes.substr(i, 1), true);
      ++i;
    }
  }
  return shown;
}

}  // namespace

std::optional<std::wstring> widefromutf8(const std::string& text) { return towide(CP_UTF8, text); }

std::optional<std::string> utf8fromwide(const std::wstring& wide) { return toutf8(wide); }

std::optional<std::vector<std::string>> arguments(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    auto argument = toutf8(argv[i]);
    // The program's own path is never used: a folder it was started from
    // must not stop it.
    if (!argument && i == 0) argument = std::string();
    if (!argument) return std::nullopt;
    args.push_back(std::move(*argument));
  }
  return args;
}

archivename namefromarchive(const std::string& bytes) {
  if (const auto wide = towide(CP_ACP, bytes)) {
    if (auto text = toutf8(*wide)) return {true, std::move(*text)};
  }
  return {false, shownname(bytes)};
}

}  // namespace velkor::platform
