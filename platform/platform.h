// Platform layer: the few facilities that differ between Windows and POSIX.
// Everything here may be called from any thread unless a function says otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::platform {

// Directory of the running program file, links resolved.
std::filesystem::path program_dir();

// C:\Logs on Windows, "Logs" beside the program elsewhere.
std::filesystem::path default_log_dir();

// A path as shown in messages and replies (the platform's own separators).
std::string path_text(const std::filesystem::path& p);

// The value of an environment variable as a path (Windows: read as UTF-16), nothing when it is
// unset or empty.
std::optional<std::filesystem::path> environment_path(const char* name);

// True when built for Windows: for pure code that picks between the two systems' conventions.
inline constexpr bool kWindows =
#ifdef _WIN32
    true;
#else
    false;
#endif

// Host name of this machine, for the start-up URL line.
std::string host_name();
// Every name this machine gives itself without asking DNS: the host name, and on Windows also
// its fully qualified DNS name. Empty when none can be read.
std::vector<std::string> host_names();

// Raises the process's soft limit of open descriptors to its hard limit (POSIX; once, at
// start-up, on the main thread) and returns the limit now in force; nothing when there is no
// such limit (Windows sockets have none, nor has an unlimited POSIX process).
std::optional<std::uint64_t> raise_descriptor_limit();

// Console interrupt (Ctrl+C; SIGTERM too on POSIX). Install once, on the main thread,
// before waiting. wait_for_interrupt returns true as soon as an interrupt has arrived
// (at once if one came earlier), false when the timeout passed without one.
void install_interrupt_handler();
bool wait_for_interrupt(std::chrono::milliseconds timeout);

// Marks standard output and error as unbuffered line sinks (flush at every line) and, on
// Windows, switches the console to UTF-8.
void prepare_console();

// POSIX: a write beyond the file-size limit (ulimit -f) fails with its error instead of ending
// the process with SIGXFSZ, so the request that wrote it gets its 500. Windows: nothing to do.
// Call once, on the main thread, at start.
void ignore_file_size_signal();

// The allocator keeps at most two arenas (glibc: M_ARENA_MAX), so that memory freed by many
// threads (the route threads' searches, a sync) is not held once per thread; elsewhere nothing.
// Call once, on the main thread, before any other thread starts.
void bound_allocator_arenas();
// Hands memory the allocator holds free back to the system (glibc: malloc_trim); elsewhere
// nothing. Any thread, after work that freed much (a search reply, a sync, a re-send claimed).
void give_back_free_memory();

// Text with each line feed written as the platform's line end (CR LF on Windows; a CR LF stays).
std::string native_line_ends(std::string_view text);

// Names the calling thread (shown by debuggers and ps); best effort.
void set_thread_name(const char* name);

// Ends the process at once with the given status (the console flushed), without running any
// destructor: a thread still running (an upload that ignored the stop) ends with the process,
// nothing destroyed under it.
[[noreturn]] void exit_now(int status);

}  // namespace kavrel::platform
