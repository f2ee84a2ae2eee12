// Where the tool's lines go. Paths in them are std::string as everywhere in
// the tool: on Windows UTF-8, which a console would take in its own code
// page and garble.
#pragma once

#include <ostream>

namespace velkor::platform {

// Standard output. On Windows, when it is a console, the text reaches it as
// the exact characters (each "\n" as CRLF, as the run-time prints it);
// redirected to a file or a pipe it goes out as UTF-8 bytes, with CRLF line
// ends. On POSIX it is std::cout.
std::ostream& standardoutput();

}  // namespace velkor::platform
