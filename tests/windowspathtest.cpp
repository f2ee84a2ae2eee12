// How paths are handed to the wide Win32 API. The decisions are plain string
// work and are checked here on every platform, with GetFullPathNameW played
// by a table; tests/windowstest.cpp checks the real call on Windows.
#include <gtest/gtest.h>

#include "platform/windowspath.h"

namespace velkor::platform {
namespace {

const std::wstring longname(300, L'n');

TEST(WindowsPath, GetsTheExtendedPrefixAfterBeingMadeFull) {
  struct {
    const char* what;
    std::wstring path;
    std::optional<std::wstring> full;  // what GetFullPathNameW gives for `path`
    std::optional<std::wstring> expected;
  } cases[] = {
      {"drive letter", L"C:\\game\\data.par", L"C:\\game\\data.par", L"\\\\?\\C:\\game\\data.par"},
      {"lower-case drive", L"z:\\x", L"z:\\x", L"\\\\?\\z:\\x"},
      {"relative", L"data\\f\\a", L"Z:\\work\\data\\f\\a", L"\\\\?\\Z:\\work\\data\\f\\a"},
      {"forward slashes and dots", L"C:/game/./x/../data.par", L"C:\\game\\data.par",
       L"\\\\?\\C:\\game\\data.par"},
      {"UNC", L"\\\\server\\share\\x", L"\\\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
      {"UNC with forward slashes", L"//server/share/x", L"\\\\server\\share\\x",
       L"\\\\?\\UNC\\server\\share\\x"},
      {"device", L"\\\\.\\COM1", L"\\\\.\\COM1", L"\\\\.\\COM1"},
      {"past 260 characters", L"C:\\" + longname + L"\\" + longname,
       L"C:\\" + longname + L"\\" + longname, L"\\\\?\\C:\\" + longname + L"\\" + longname},
      {"cannot be made full", L"bad", std::nullopt, std::nullopt},
      // Whatever the full path still holds, the system is never asked for a
      // name "." or "": a "\\?\" path is taken as written.
      {"dot and empty parts left in the full path", L"data\\.\\x", L"Z:\\data\\.\\\\x\\.",
       L"\\\\?\\Z:\\data\\x"},
      {"a drive's root keeps its separator", L"Z:\\.", L"Z:\\.", L"\\\\?\\Z:\\"},
  };
  for (const auto& c : cases) {
    int calls = 0;
    const auto fullpath = [&](const std::wstring& path) -> std::optional<std::wstring> {
      ++calls;
      EXPECT_EQ(path, c.path) << c.what;
      return c.full;
    };
    EXPECT_EQ(extendedpath(c.path, fullpath), c.expected) << c.what;
    EXPECT_EQ(calls, 1) << c.what;
  }
}

TEST(WindowsPath, PathWithThePrefixLosesOnlyItsDotAndEmptyParts) {
  // A folder record "." or "./" joined to such a path leaves these parts.
  struct {
    std::wstring path;
    std::wstring expected;
  } cases[] = {
      {L"\\\\?\\C:\\game\\data\\.\\inner.par_folder\\.",
       L"\\\\?\\C:\\game\\data\\inner.par_folder"},
      {L"\\\\?\\C:\\game\\\\data\\", L"\\\\?\\C:\\game\\data\\"},
      {L"\\\\?\\C:\\.", L"\\\\?\\C:\\"},
      {L"\\\\?\\C:\\a/.\\..\\b", L"\\\\?\\C:\\a/.\\..\\b"},
  };
  for (const auto& c : cases) {
    const auto fullpath = [](const std::wstring&) -> std::optional<std::wstring> {
      return L"C:\\wrong";
    };
    EXPECT_EQ(extendedpath(c.path, fullpath), c.expected);
  }
}

TEST(WindowsPath, PathWithThePrefixIsUsedExactlyAsGiven) {
  // Whoever writes "\\?\" asks for no other clean-up: a "/" stays a "/"
  // (which Windows then takes as part of a name) and ".." stays "..".
  const std::wstring paths[] = {L"\\\\?\\C:\\game\\data.par", L"\\\\?\\C:\\a/b\\..\\c",
                                L"\\\\?\\UNC\\server\\share\\x", L"\\\\?\\C:\\" + longname};
  for (const std::wstring& path : paths) {
    int calls = 0;
    const auto fullpath = [&](const std::wstring&) -> std::optional<std::wstring> {
      ++calls;
      return L"C:\\wrong";
    };
    EXPECT_EQ(extendedpath(path, fullpath), path);
    EXPECT_EQ(calls, 0);
  }
}

}  // namespace
}  // namespace velkor::platform
