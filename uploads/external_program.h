// The one place where the log server starts child programs (TQSL), and the temporary files
// that a child works on. Called from the upload worker and, for the TQSL check, the main thread.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/child_process.h"
#include "platform/temporary_file.h"
#include "platform/unique_handle.h"

namespace kavrel::uploads {

// Serialises the start of child programs. Process-wide and never destroyed: an upload left to
// finish on its own at a stop may start TQSL while the process exits, after static objects die.
std::mutex& external_program_lock();

// Starts command (program first) with the server's environment (it does not run from a
// self-unpacking bundle, so nothing needs removing), standard input from the null device,
// standard output and error into output, in working_dir. Throws ChildStartError with the
// program's path and the system's reason ("/usr/bin/tqslx: No such file or directory").
platform::ChildProcess start_external_program(const std::vector<std::string>& command,
                                               std::FILE* output,
                                               const std::filesystem::path& working_dir);

// The system's reason for a failure to start a program, as UTF-8 text ("Permission denied"; on
// Windows the system's message text).
std::string start_failure_reason(const std::system_error& e);

// The directory that holds a program: its path made absolute against the current directory,
// last component removed.
std::filesystem::path program_directory(const std::string& program);

// An anonymous temporary file in temp_dir (empty: the system's temporary directory), removed
// when closed, for a child's output.
using TempOutputFile = platform::UniqueFile;
TempOutputFile open_output_file(const std::filesystem::path& temp_dir);   // throws FileSystemError
// The last max_bytes bytes of the file (all of it when shorter); sets total to its size.
std::string read_file_tail(std::FILE* file, std::size_t max_bytes, std::size_t& total);

// Creates a new file with a unique name prefix + random part + suffix in temp_dir (empty: the
// system's temporary directory; exclusive creation, owner-only access on POSIX), writes content
// (line feeds as the platform's line ends) and closes it; removed when its owner goes unless
// kept. Throws FileSystemError.
platform::TemporaryFile create_temp_file(const std::filesystem::path& temp_dir, std::string_view prefix,
                                       std::string_view suffix, std::string_view content);

}  // namespace kavrel::uploads
