// Where the tool's lines go. Paths in them are std::string as everywhere in
// the tool: on Windows UTF-8, which a console would take in its own code
// page and garble.
#pragma once

#include <ostream>

namespace velkor::platform {

// Standard output. On Windows, when it is a console, the text reaches it as
// the exact characters (each "\n" as CRLF, as the run-time prints it);
// redirected to a file or a pipe it goes out as UTF-8 bytes, with CRLF line
// ends. On POSIX the bytes go out as they are. Text reaches the system at
// each flush; once a write fails, nothing more is written and the stream is
// bad, but nothing stops: a reader that is gone never ends the run.
std::ostream& standardoutput();

// At the end of a run on Windows, when standard input and output are both a
// console that holds no other process, and so closes with the run (started
// by a double-click, or by dropping a file on the program): says "Press
// Enter to close this window." on the console and waits for Enter. Never
// waits otherwise; does nothing on POSIX.
void waitbeforeownwindowcloses();

}  // namespace velkor::platform
