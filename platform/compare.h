// The two sides of `filesystem::removeifsamebytes` and
// `filesystem::changewindow`, each in a file of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/filesystem.h"

namespace velkor::platform {

#ifdef _WIN32
outcome windowsremoveifsamebytes(const std::string& path, const filestatus& expected,
                                 inputfile& archive, std::uint64_t offset);
std::optional<std::uint64_t> windowschangewindow(const std::string& path);
#else
std::optional<std::uint64_t> posixchangewindow(const std::string& path);
#endif

}  // namespace velkor::platform
