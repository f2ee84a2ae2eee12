// Where text enters the tool: the command line, and names read from an
// archive's tables. Paths are std::string throughout: on POSIX the bytes as
// they are; on Windows UTF-8, which the platform turns into UTF-16 for every
// system call, so that any path a user can type reaches the file unchanged.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velkor::platform {

// The arguments, program name first. On Windows from the wide command line:
// empty when one of them cannot be written in UTF-8 (half of a surrogate
// pair), since nothing may stand in for what the user typed; the program
// name, which the tool never uses, is then left empty instead.
#ifdef _WIN32
std::optional<std::vector<std::string>> arguments(int argc, wchar_t** argv);
#else
std::optional<std::vector<std::string>> arguments(int argc, char** argv);
#endif

#ifdef _WIN32
// UTF-8 to UTF-16, exactly; nothing for bytes that are not UTF-8.
std::optional<std::wstring> widefromutf8(const std::string& text);
// UTF-16 to UTF-8, exactly; nothing for half of a surrogate pair, which no
// UTF-8 holds: no look-alike may stand in for a name a path then opens.
std::optional<std::string> utf8fromwide(const std::wstring& wide);
#endif

// A file or folder name from an archive's tables, as it joins a path.
struct archivename {
  // False when this system cannot read the name; `text` then serves only to
  // show it in a message and must never name a file.
  bool readable = false;
  std::string text;
};

// On POSIX the bytes pass unchanged. On Windows they are read in the
// system's ANSI code page, as the unpacked files were named: a sequence the
// code page does not define makes the name unreadable, shown with those
// bytes as "\xHH", rather than put a look-alike in its place.
archivename namefromarchive(const std::string& bytes);

}  // namespace velkor::platform
