// Runs a program on Windows with its standard output in a pipe.
#include <climits>
#include <cstring>
#include <cwchar>
#include <optional>

#include "platform/encoding.h"
#include "platform/win32.h"
#include "tests/support/process.h"

namespace velkor::testing {

namespace {

class handle {
 public:
  explicit handle(HANDLE h = nullptr) : h_(h) {}
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;
  ~handle() { reset(); }
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }
  void reset() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_;
};

// Quotes one argument so that the C run-time's parser of the command line
// gives it back unchanged: backslashes count only right before a quote, where
// each one is doubled and the quote escaped.
std::wstring quoteargument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

// The program's own name is read up to the next quote, with no escapes.
std::wstring commandline(const std::vector<std::wstring>& command) {
  std::wstring line;
  for (std::size_t i = 0; i < command.size(); ++i) {
    if (i == 0) {
      line = L"\"" + command[i] + L"\"";
    } else {
      line += L" " + quoteargument(command[i]);
    }
  }
  return line;
}

// The name part of "NAME=value"; a leading '=' belongs to the name, as in
// the "=C:=C:\\dir" entries Windows keeps.
std::wstring nameof(const std::wstring& entry) { return entry.substr(0, entry.find(L'=', 1)); }

// The child's environment block: this process's variables, with each entry of
// `extra` ("NAME=value") in place of any variable of the same name.
std::optional<std::wstring> environmentblock(const std::vector<std::string>& extra) {
  std::vector<std::wstring> added;
  for (const auto& entry : extra) {
    auto wide = platform::widefromutf8(entry);
    if (!wide) return std::nullopt;
    added.push_back(std::move(*wide));
  }
  std::wstring block;
  wchar_t* const current = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = current; entry != nullptr && *entry != L'\0';
       entry += std::wcslen(entry) + 1) {
    const std::wstring name = nameof(entry);
    bool replaced = false;
    for (const auto& mine : added) {
      replaced = replaced || ::CompareStringOrdinal(name.c_str(), -1, nameof(mine).c_str(), -1,
                                                    TRUE) == CSTR_EQUAL;
    }
    if (!replaced) block.append(entry).push_back(L'\0');
  }
  if (current != nullptr) ::FreeEnvironmentStringsW(current);
  for (const auto& mine : added) block.append(mine).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// Each word of a command as the wide command line holds it; empty when one
// has no UTF-16 form.
std::vector<std::wstring> widecommand(const std::vector<std::string>& command) {
  std::vector<std::wstring> wide;
  for (const auto& word : command) {
    auto widened = platform::widefromutf8(word);
    if (!widened) return {};
    wide.push_back(std::move(*widened));
  }
  return wide;
}

// Starts `line` with `output` as its standard output, `error` as its
// standard error and `block`, when given, as its environment. Wine under
// load now and then fails to start a process; nothing has run then, so
// starting it again is safe.
bool startprocess(std::wstring& line, HANDLE output, HANDLE error,
                  std::optional<std::wstring>& block, PROCESS_INFORMATION& started) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output;
  startup.hStdError = error;
  for (DWORD attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) ::Sleep(100 * attempt);
    if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                         block ? CREATE_UNICODE_ENVIRONMENT : 0, block ? block->data() : nullptr,
                         nullptr, &startup, &started)) {
      return true;
    }
  }
  return false;
}

}  // namespace

struct runningprogram::state {
  handle output;  // the reading end of its standard output
  handle child;
  handle thread;
  bool started = false;
  bool waited = false;
};

runningprogram::runningprogram(const std::vector<std::string>& command,
                               const std::vector<std::string>& environment,
                               const std::string& errorfile)
    : runningprogram(widecommand(command), environment, errorfile) {}

runningprogram::runningprogram(const std::vector<std::wstring>& command,
                               const std::vector<std::string>& environment,
                               const std::string& errorfile)
    : state_(std::make_unique<state>()) {
  if (command.empty()) return;
  std::wstring line = commandline(command);
  std::optional<std::wstring> block;
  if (!environment.empty()) {
    block = environmentblock(environment);
    if (!block) return;
  }

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  handle writeend;
  if (!::CreatePipe(state_->output.out(), writeend.out(), &inheritable, 0)) return;
  // Only the writing end goes to the child; holding the reading end it would
  // never see the pipe close.
  ::SetHandleInformation(state_->output.get(), HANDLE_FLAG_INHERIT, 0);

  handle errors;
  if (!errorfile.empty()) {
    const auto widefile = platform::widefromutf8(errorfile);
    if (!widefile) return;
    *errors.out() =
        ::CreateFileW(widefile->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (errors.get() == INVALID_HANDLE_VALUE) return;
  }
  PROCESS_INFORMATION process{};
  const HANDLE error = errorfile.empty() ? ::GetStdHandle(STD_ERROR_HANDLE) : errors.get();
  const bool started = startprocess(line, writeend.get(), error, block, process);
  if (!started) return;
  state_->started = true;
  *state_->child.out() = process.hProcess;
  *state_->thread.out() = process.hThread;
}

runningprogram::~runningprogram() {
  if (state_->started && !state_->waited) {
    ::TerminateProcess(state_->child.get(), 1);
    wait();
  }
}

bool runningprogram::started() const { return state_->started; }

int stoppedexitcode(userstop) {
  return static_cast<int>(0xC000013A);  // STATUS_CONTROL_C_EXIT
}

void runningprogram::stopasuser(userstop how) {
  if (!state_->started) return;
  const DWORD event = how == userstop::interrupt   ? CTRL_C_EVENT
                      : how == userstop::terminate ? CTRL_BREAK_EVENT
                                                   : CTRL_CLOSE_EVENT;
  // The routine the console starts a thread at in every program attached
  // to it; it calls the program's handlers. Not every Windows has it in
  // kernelbase.
  FARPROC routine = nullptr;
  for (const wchar_t* module : {L"kernelbase.dll", L"kernel32.dll"}) {
    const HMODULE loaded = ::GetModuleHandleW(module);
    if (loaded != nullptr) routine = ::GetProcAddress(loaded, "CtrlRoutine");
    if (routine != nullptr) break;
  }
  if (routine == nullptr) return;
  LPTHREAD_START_ROUTINE start = nullptr;
  static_assert(sizeof start == sizeof routine);
  std::memcpy(&start, &routine, sizeof start);
  const HANDLE thread =
      ::CreateRemoteThread(state_->child.get(), nullptr, 0, start,
                           reinterpret_cast<void*>(static_cast<ULONG_PTR>(event)), 0, nullptr);
  if (thread != nullptr) ::CloseHandle(thread);
}

programresult runningprogram::wait() {
  programresult result;
  if (!state_->started || state_->waited) return result;
  result.started = true;
  state_->waited = true;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(state_->output.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    result.output.append(buffer, got);
  }
  DWORD exitcode = 0;
  if (::WaitForSingleObject(state_->child.get(), INFINITE) == WAIT_OBJECT_0 &&
      ::GetExitCodeProcess(state_->child.get(), &exitcode)) {
    result.exitcode = static_cast<int>(exitcode);
  }
  return result;
}

}  // namespace velkor::testing

namespace velkor::testing {

programresult runwithoutreader(const std::vector<std::string>& command) {
  programresult result;
  std::vector<std::wstring> wide = widecommand(command);
  if (wide.empty()) return result;
  std::wstring line = commandline(wide);
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  handle readend;
  handle writeend;
  if (!::CreatePipe(readend.out(), writeend.out(), &inheritable, 0)) return result;
  readend.reset();

  PROCESS_INFORMATION process{};
  std::optional<std::wstring> noenvironment;
  const bool started =
      startprocess(line, writeend.get(), ::GetStdHandle(STD_ERROR_HANDLE), noenvironment, process);
  if (!started) return result;
  const handle child(process.hProcess);
  const handle thread(process.hThread);
  writeend.reset();
  result.started = true;
  DWORD exitcode = 0;
  if (::WaitForSingleObject(child.get(), INFINITE) == WAIT_OBJECT_0 &&
      ::GetExitCodeProcess(child.get(), &exitcode)) {
    result.exitcode = static_cast<int>(exitcode);
  }
  return result;
}

}  // namespace velkor::testing
