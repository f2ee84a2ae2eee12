// Reads an executable's version resource back the way Explorer's Details tab
// does, and prints it as "Name=value" lines in UTF-8 for
// tools/checkpackages.sh to compare with what the executable itself says.
//   versioninfo PATH\velkor.exe
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring widen(const char* text) {
  // A length of -1 makes the call count the closing null as well, so "ab" gives 3 and the resize
  // below takes the null off again. When the conversion fails, size is 0, the one placeholder
  // character is dropped and the result is an empty string.
  const int size = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring wide(size > 0 ? size : 1, L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), size);
  wide.resize(wide.size() - 1);
  return wide;
}

std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(size > 0 ? size : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), size, nullptr, nullptr);
  narrow.resize(narrow.size() - 1);
  return narrow;
}

std::string quad(DWORD high, DWORD low) {
  return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." +
         std::to_string(HIWORD(low)) + "." + std::to_string(LOWORD(low));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "use: versioninfo PATH\\program.exe\n");
    return 2;
  }
  const std::wstring path = widen(argv[1]);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  std::vector<unsigned char> block(size);
  // Size is tested first, so the read is never tried with an empty block.
  if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, block.data())) {
    std::fprintf(stderr, "versioninfo: no version resource in %s (error %lu)\n", argv[1],
                 GetLastError());
    return 1;
  }

  void* value = nullptr;
  UINT length = 0;
  // The value returned points into block, so block must stay alive and unchanged while it is read.
  // Length counts bytes here and for the translation list, but characters for the strings further
  // down.
  if (!VerQueryValueW(block.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
    std::fprintf(stderr, "versioninfo: no fixed version block\n");
    return 1;
  }
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  std::printf("FixedFileVersion=%s\n",
              quad(fixed->dwFileVersionMS, fixed->dwFileVersionLS).c_str());
  std::printf("FixedProductVersion=%s\n",
              quad(fixed->dwProductVersionMS, fixed->dwProductVersionLS).c_str());

  // The strings sit under the first language and code page the resource lists.
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) ||
      length < 2 * sizeof(WORD)) {
    std::fprintf(stderr, "versioninfo: no translation listed\n");
    return 1;
  }
  const auto* translation = static_cast<const WORD*>(value);
  wchar_t prefix[64];
  // The key needs four hex digits for each half, language before code page: 0x0409 and 1200
  // (0x04b0) give "\StringFileInfo\040904b0\".
  swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
  int missing = 0;
  for (const wchar_t* name : {L"FileVersion", L"ProductVersion", L"ProductName", L"FileDescription",
                              L"CompanyName", L"LegalCopyright", L"OriginalFilename"}) {
    const std::wstring query = std::wstring(prefix) + name;
    if (VerQueryValueW(block.data(), query.c_str(), &value, &length) && length > 0) {
      std::printf("%s=%s\n", utf8(name).c_str(), utf8(static_cast<const wchar_t*>(value)).c_str());
    } else {
      std::fprintf(stderr, "versioninfo: no %s\n", utf8(name).c_str());
      // The loop goes on after a missing string, so one run reports each absent name before it
      // returns 1.
      ++missing;
    }
  }
  return missing == 0 ? 0 : 1;
}
