// Which names an unpacked tree can hold on every system, and when two names
// are one file where case is ignored.
#pragma once

#include <string>
#include <string_view>

namespace velkor::unpack {

// True when Windows can hold `part` as the name of one file or folder: not a
// reserved device name (CON, NUL, COM1.txt...), none of < > : " | ? * or a
// control character, no trailing dot or space, not empty.
bool holdablepart(std::string_view part);

// Every part of `name`, split at either separator, holdable. A folder's ""
// and "." parts name no folder of their own, and are left out: "", "." and
// "./" are the base folder itself.
bool holdablename(std::string_view name, bool folder);

// The path a folder's member takes below its base, in one spelling: either
// separator as "/", and "" or "." parts left out.
std::string relativekey(std::string_view folder, std::string_view name);

// `key` with ASCII letters in lower case: two keys that fold alike name one
// file where case is ignored.
std::string foldcase(std::string_view key);

}  // namespace velkor::unpack
