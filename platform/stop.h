// A run stopped by the user: SIGINT (Ctrl-C), SIGTERM or SIGHUP (its
// terminal closed) on POSIX; Ctrl-C, Ctrl-Break or its console closed on
// Windows. The files the run made at a name and has not committed (a
// rebuild's ARCHIVE_temp, an unpacked file under its temporary name) are
// removed, the progress line is erased, and the process ends as a program so
// stopped ends: killed by the signal on POSIX (a shell shows 130, 143 or
// 129), with STATUS_CONTROL_C_EXIT on Windows. Nothing committed is undone:
// a file leaves the list before its commit, and a stop waits for a commit
// under way to end. A file made without a name (Linux) needs nothing: the
// system drops it with the process.
#pragma once

namespace velkor::platform {

// From now on a stop ends the run so. Called once, before the run does
// anything; a signal this process was started ignoring stays ignored.
void endrunwhenstopped();

}  // namespace velkor::platform
