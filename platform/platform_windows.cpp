// Windows side of the platform layer: the console interrupt, the program's directory and C:\Logs.
#ifdef _WIN32
#include "platform/platform.h"

#include <windows.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace kavrel::platform {
namespace {
std::mutex g_interrupt_mutex;
std::condition_variable g_interrupt_cv;
bool g_interrupted = false;
// Windows allows a closing console about 5 s; the stop sequence takes well under that.
constexpr DWORD CLOSE_GRACE_MS = 10000;

BOOL WINAPI console_handler(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
  {
    std::lock_guard lock(g_interrupt_mutex);
    g_interrupted = true;
  }
  g_interrupt_cv.notify_all();
  // Windows ends the process as soon as the handler of a closing console returns: hold it
  // while the main thread runs the stop sequence and ends the process itself.
  if (type == CTRL_CLOSE_EVENT) Sleep(CLOSE_GRACE_MS);
  return TRUE;
}
}  // namespace

std::filesystem::path program_dir() {
  std::vector<wchar_t> buf(32768);
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  std::filesystem::path exe(std::wstring(buf.data(), n));
  std::error_code ec;
  auto resolved = std::filesystem::canonical(exe, ec);
  return (ec ? exe : resolved).parent_path();
}

std::string path_text(const std::filesystem::path& p) {
  return p.lexically_normal().make_preferred().string();
}

std::filesystem::path default_log_dir() { return std::filesystem::path(L"C:\\Logs"); }

std::optional<std::filesystem::path> environment_path(const char* name) {
  const std::wstring wide(name, name + std::char_traits<char>::length(name));  // ASCII names
  const DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (size <= 1) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD written = GetEnvironmentVariableW(wide.c_str(), value.data(), size);
  if (written == 0 || written >= size) return std::nullopt;
  value.resize(written);
  return std::filesystem::path(value);
}

std::string host_name() {
  char buf[256] = {};
  DWORD size = sizeof buf;
  if (!GetComputerNameExA(ComputerNameDnsHostname, buf, &size)) return "localhost";
  return buf;
}

std::vector<std::string> host_names() {
  std::vector<std::string> names;
  for (const COMPUTER_NAME_FORMAT format : {ComputerNameDnsHostname, ComputerNameDnsFullyQualified}) {
    char buf[256] = {};
    DWORD size = sizeof buf;
    if (GetComputerNameExA(format, buf, &size) && buf[0] != '\0') names.emplace_back(buf);
  }
  return names;
}

// Sockets are not counted against a C runtime descriptor limit on Windows.
std::optional<std::uint64_t> raise_descriptor_limit() { return std::nullopt; }

void install_interrupt_handler() { SetConsoleCtrlHandler(console_handler, TRUE); }

bool wait_for_interrupt(std::chrono::milliseconds timeout) {
  std::unique_lock lock(g_interrupt_mutex);
  return g_interrupt_cv.wait_for(lock, timeout, [] { return g_interrupted; });
}

void prepare_console() {
  SetConsoleOutputCP(CP_UTF8);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
}

void ignore_file_size_signal() {}

void bound_allocator_arenas() {}

void give_back_free_memory() {}

std::string native_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A line that already ends in CR LF keeps it: CR CR LF would add an empty line for some readers.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

void set_thread_name(const char*) {}

void exit_now(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace kavrel::platform
#endif
