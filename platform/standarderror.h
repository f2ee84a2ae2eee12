// Standard error, where only the progress line goes, and the clock that
// paces it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

namespace velkor::platform {

// Standard error when it is a terminal (a console on Windows), for a line
// rewritten in place; nullptr when it is anything else (a file, a pipe, a
// closed handle): there nothing is ever shown. Text reaches the terminal at
// each flush, on Windows as the exact characters, as standard output's does.
std::ostream* standarderrorterminal();

// The width of that terminal now, in columns; 0 when it cannot tell.
std::size_t standarderrorcolumns();

// Erases that terminal from the cursor to the end of its row, once what was
// written to it has reached it, writing no character that a narrower window
// would wrap into a row of its own: on POSIX the terminal's own control
// (ESC [ K), on Windows the console's cells themselves.
void erasestandarderrorrow();

// Milliseconds from a fixed moment, on a clock that never goes back.
std::uint64_t steadymilliseconds();

}  // namespace velkor::platform
