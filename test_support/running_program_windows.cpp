// Windows side of the end-to-end tests' program runs: CreateProcessW in a hidden console of the
// program's own, so that a Ctrl+C event raised there (by kavrel_console_interrupt) reaches it
// alone; TerminateProcess at the end.
#include "test_support/running_program.h"

#include <windows.h>

#include <stdexcept>
#include <string>

#include "platform/command_line.h"
#include "platform/windows_handle.h"

namespace kavrel::test_support {
namespace {

using platform::UniqueWindowsHandle;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + " (error " + std::to_string(GetLastError()) + ")");
}

UniqueWindowsHandle open_inheritable(const wchar_t* path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  UniqueWindowsHandle file(CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) fail("cannot open a standard stream file");
  return file;
}

}  // namespace

RunningProgram::RunningProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const std::filesystem::path& out_file, const std::filesystem::path& err_file) {
  const UniqueWindowsHandle in = open_inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  const UniqueWindowsHandle out = open_inheritable(out_file.c_str(), GENERIC_WRITE, CREATE_ALWAYS);
  const UniqueWindowsHandle err = open_inheritable(err_file.c_str(), GENERIC_WRITE, CREATE_ALWAYS);

  // Only the three stream handles are inherited, none of the test's sockets.
  HANDLE inherited[3] = {in.get(), out.get(), err.get()};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attr_buf(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) fail("cannot prepare the program's start");
  const platform::UniqueAttributeList attr_guard(attrs);
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                 nullptr, nullptr))
    fail("cannot prepare the program's start");

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = in.get();
  si.StartupInfo.hStdOutput = out.get();
  si.StartupInfo.hStdError = err.get();
  si.lpAttributeList = attrs;

  std::wstring line = platform::windows_command_line(args);
  const std::wstring app = std::filesystem::path(program).make_preferred().wstring();
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_NEW_CONSOLE | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                      nullptr, &si.StartupInfo, &pi))
    fail("cannot start " + program.string());
  CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  id_ = static_cast<int>(pi.dwProcessId);
}

RunningProgram::~RunningProgram() {
  if (!exit_status()) {
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 10000);
  }
  CloseHandle(process_);
}

std::optional<int> RunningProgram::exit_status() {
  if (!status_ && WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    status_ = static_cast<int>(code);
  }
  return status_;
}

void RunningProgram::interrupt() {
  if (exit_status()) return;
  // A program of no console raises the event: the test's own console stays as it is.
  std::wstring line = L"kavrel_console_interrupt " + std::to_wstring(id_);
  const std::wstring helper = std::filesystem::path(KAVREL_CONSOLE_INTERRUPT).make_preferred().wstring();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(helper.c_str(), line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                      &si, &pi))
    fail("cannot start kavrel_console_interrupt");
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, 10000);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  if (code != 0) throw std::runtime_error("kavrel_console_interrupt failed with " + std::to_string(code));
}

void RunningProgram::kill() {
  if (exit_status()) return;
  TerminateProcess(process_, static_cast<UINT>(-1));
  WaitForSingleObject(process_, 10000);
  status_ = -1;
}

int RunningProgram::id() const { return id_; }

}  // namespace kavrel::test_support
