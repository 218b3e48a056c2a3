// Windows side of the child processes: CreateProcessW with inherited standard handles,
// WaitForSingleObject for the time-out, TerminateProcess for the forced end.
#ifdef _WIN32
#include "platform/child_process.h"
#include "platform/command_line.h"

#include <io.h>
#include <windows.h>

#include "platform/windows_handle.h"

#include <algorithm>
#include <chrono>

#include <system_error>

namespace kavrel::platform {
namespace {

std::wstring widen(std::string_view text, UINT code_page = CP_UTF8) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

// Longest single wait; well below INFINITE (0xFFFFFFFF).
constexpr long long MAX_WAIT_SLICE_MS = 0x7FFFFFFF;

// A bare program name as the system's search finds it (the program's own directory, the
// current and system directories, PATH; ".exe" added when it has no extension), so that the
// program asked for runs and not whatever the first word of the command line names.
std::wstring search_program(const std::wstring& name) {
  std::vector<wchar_t> buf(32768);
  const DWORD n = SearchPathW(nullptr, name.c_str(), L".exe", static_cast<DWORD>(buf.size()), buf.data(), nullptr);
  if (n == 0 || n >= buf.size()) return name;
  return std::wstring(buf.data(), n);
}

[[noreturn]] void throw_last(const std::string& what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

}  // namespace

ChildProcess ChildProcess::start(const std::filesystem::path& program,
                                 const std::vector<std::string>& args,
                                 const ChildOptions& options) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const UniqueWindowsHandle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                                OPEN_EXISTING, 0, nullptr));
  if (!null_in) throw_last("cannot open the null device");

  UniqueWindowsHandle out;
  if (options.output) {
    HANDLE own = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(options.output)));
    if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), out.put(), 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
      throw_last("cannot prepare standard output");
  } else {
    out.reset(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr));
    if (!out) throw_last("cannot open the null device");
  }

  // Only these two handles are inherited, none of the server's sockets or files.
  HANDLE inherited[2] = {null_in.get(), out.get()};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attr_buf(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) throw_last("cannot prepare the child");
  const UniqueAttributeList attr_guard(attrs);
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof inherited, nullptr, nullptr))
    throw_last("cannot prepare the child");

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = null_in.get();
  si.StartupInfo.hStdOutput = out.get();
  si.StartupInfo.hStdError = out.get();
  si.lpAttributeList = attrs;

  std::wstring line = windows_command_line(args);
  const std::wstring app = program.has_parent_path() ? program.wstring() : search_program(program.wstring());
  std::wstring dir = options.working_dir.wstring();

  PROCESS_INFORMATION pi{};
  // A process group of its own: the console's Ctrl+C, which stops the server, does not reach the
  // child (a TQSL upload under way is left to finish).
  if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE,
                      EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, nullptr,
                      dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi))
    throw_last("cannot start " + narrow(app));
  CloseHandle(pi.hThread);
  ChildProcess child;
  child.process_ = pi.hProcess;
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process_(other.process_), exit_code_(other.exit_code_) {
  other.process_ = nullptr;
}

ChildProcess::~ChildProcess() {
  if (!process_) return;
  if (!exit_code_) {
    kill();
    wait_for(std::chrono::milliseconds(200));
  }
  CloseHandle(static_cast<HANDLE>(process_));
}

bool ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  if (exit_code_) return true;
  if (!process_) return false;
  // In slices: a time-out cast to a DWORD would wrap (4294968 s is 0.7 s) or hit INFINITE.
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    const DWORD slice = static_cast<DWORD>(std::clamp<long long>(left.count(), 0, MAX_WAIT_SLICE_MS));
    const DWORD r = WaitForSingleObject(static_cast<HANDLE>(process_), slice);
    if (r == WAIT_OBJECT_0) break;
    if (r != WAIT_TIMEOUT || left.count() <= static_cast<long long>(slice)) return false;
  }
  DWORD code = 0;
  GetExitCodeProcess(static_cast<HANDLE>(process_), &code);
  exit_code_ = static_cast<int>(code);
  return true;
}

void ChildProcess::kill() {
  if (process_ && !exit_code_) TerminateProcess(static_cast<HANDLE>(process_), 1);
}

void ChildProcess::release() {
  if (!process_ || exit_code_) return;
  CloseHandle(static_cast<HANDLE>(process_));
  process_ = nullptr;
}

std::string system_text_to_utf8(std::string_view bytes) {
  // MultiByteToWideChar without MB_ERR_INVALID_CHARS maps undecodable bytes to U+FFFD.
  return narrow(widen(bytes, CP_ACP));
}

}  // namespace kavrel::platform
#endif
