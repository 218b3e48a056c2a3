// kavrel_console_interrupt <process id>: gives a console program Ctrl+C as the operator's key
// would, by attaching to that program's console and raising the Ctrl+C event there. Windows
// only; started without a console by the end-to-end tests (running_program_windows.cpp).
// Exit code 0 when the event was raised.
#include <windows.h>

#include <cstdlib>

namespace {
// The event reaches every program of the console, this one too: it ignores it.
BOOL WINAPI ignore_event(DWORD) { return TRUE; }
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const DWORD pid = static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10));
  FreeConsole();
  // Wine now and then refuses the first attach to a console that is there: a few more tries.
  bool attached = false;
  for (int attempt = 0; attempt < 20 && !(attached = AttachConsole(pid) != 0); ++attempt) Sleep(100);
  if (!attached) return 3;
  SetConsoleCtrlHandler(ignore_event, TRUE);
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return 4;
  FreeConsole();
  return 0;
}
