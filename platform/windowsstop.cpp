// The stop on Windows: a console control handler, which the system runs on
// a thread of its own while the run's threads go on. It removes what the run
// has not committed, erases the progress line and ends the process with the
// status of a program stopped by Ctrl-C.
#include <cstddef>

#include "platform/stop.h"
#include "platform/terminalline.h"
#include "platform/unfinished.h"
#include "platform/win32.h"
#include "platform/windowsfiles.h"

namespace velkor::platform {

namespace {

// The status Windows itself gives a console program that Ctrl-C ends.
constexpr DWORD stoppedstatus = 0xC000013A;  // STATUS_CONTROL_C_EXIT

// As the progress line erases itself: the cursor back at its start, the
// console's cells to the end of the row cleared.
void eraseline() {
  if (terminalline.exchange(0) == 0) return;
  DWORD put = 0;
  ::WriteConsoleW(::GetStdHandle(STD_ERROR_HANDLE), L"\r", 1, &put, nullptr);
  windows::clearconsolerow(::GetStdHandle(STD_ERROR_HANDLE));
}

BOOL WINAPI onconsoleevent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  removeunfinished();
  eraseline();
  ::TerminateProcess(::GetCurrentProcess(), stoppedstatus);
  return TRUE;
}

}  // namespace

namespace stophooks {

void holdstops() {}
void letstops() {}
void waitbriefly() { ::Sleep(1); }
void waitforend() {
  for (;;) ::Sleep(INFINITE);
}

// Marked for removal through the run's own handle, which no other program
// can have renamed meanwhile: the file goes once the process has ended and
// the handle is closed.
void remove(const stoptarget& target) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  ::SetFileInformationByHandle(target.file, FileDispositionInfo, &disposition, sizeof disposition);
}

}  // namespace stophooks

void endrunwhenstopped() { ::SetConsoleCtrlHandler(onconsoleevent, TRUE); }

}  // namespace velkor::platform
