// The names Windows takes as devices rather than files, in one place for
// every part of the tool that names a file: plain string work, built and
// tested on every system, and free of every other part of the tool.
#pragma once

#include <string_view>

namespace velkor::tree {

// True when Windows reads `part`, one name of a path in UTF-8, as a device:
// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM and LPT followed by a digit or by
// a superscript 1, 2 or 3, in any case, with any extension, and with blanks
// before the extension.
bool namesdevice(std::string_view part);

}  // namespace velkor::tree
