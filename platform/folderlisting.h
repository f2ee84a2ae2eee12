// The names a folder holds, for --status to find files no record names.
// Beside the file-system interface, not in it: only reading code asks.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velkor::platform {

// Every entry of the folder at `path` but "." and "..", in the order the
// system gives them (UTF-8 on Windows, as every path inside the tool);
// nothing when the folder cannot be listed.
std::optional<std::vector<std::string>> listfolder(const std::string& path);

}  // namespace velkor::platform
