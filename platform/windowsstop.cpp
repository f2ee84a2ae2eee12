// The stop on Windows: a console control handler, which the system runs on
// a thread of its own while the run's threads go on. It removes what the run
// has not committed, erases the progress line and ends the process with the
// status of a program stopped by Ctrl-C.
#include <cstddef>
#include <string>

#include "platform/stop.h"
#include "platform/terminalline.h"
#include "platform/unfinished.h"
#include "platform/win32.h"
#include "platform/windowsfiles.h"

namespace velkor::platform {

namespace {

// The status Windows itself gives a console program that Ctrl-C ends.
constexpr DWORD stoppedstatus = 0xC000013A;  // STATUS_CONTROL_C_EXIT

void eraseline() {
  const std::size_t drawn = terminalline.exchange(0);
  if (drawn == 0) return;
  const std::wstring blank = L"\r" + std::wstring(drawn, L' ') + L"\r";
  DWORD put = 0;
  ::WriteConsoleW(::GetStdHandle(STD_ERROR_HANDLE), blank.data(), static_cast<DWORD>(blank.size()),
                  &put, nullptr);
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
