// Child program start, the child's output file and the temporary files handed to TQSL.
#include "uploads/external_program.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/files.h"
#include "platform/immortal.h"
#include "platform/platform.h"
#include "text/text.h"
#include "uploads/upload_errors.h"

namespace kavrel::uploads {
namespace fs = std::filesystem;

// Starts child programs one at a time and handles the files exchanged with them. A caller
// typically opens an output file, passes it to start_external_program and later reads its end with
// read_file_tail. Errors of the platform layer are rethrown here as ChildStartError or
// FileSystemError, so callers deal with the upload error types.
std::mutex& external_program_lock() {
  // Immortal: an upload left running at the stop may start a child while the process exits.
  static platform::Immortal<std::mutex> lock;
  return *lock;
}

namespace {
// Program paths come from settings.ini and the command line as UTF-8 text.
fs::path utf8_to_path(const std::string& text) { return platform::path_from_utf8(text); }
}  // namespace

// "/opt/tqsl/bin/tqsl" gives "/opt/tqsl/bin"; a bare "tqsl" gives the current directory.
fs::path program_directory(const std::string& program) {
  std::error_code ec;
  fs::path abs = fs::absolute(utf8_to_path(program), ec);
  if (ec) abs = utf8_to_path(program);
  return abs.parent_path();
}

platform::ChildProcess start_external_program(const std::vector<std::string>& command,
                                               std::FILE* output,
                                               const fs::path& working_dir) {
  if (command.empty() || command.front().empty()) throw ChildStartError("no program given");
  fs::path program = utf8_to_path(command.front());
  if (program.has_parent_path()) {
    std::error_code ec;
    fs::path abs = fs::absolute(program, ec);
    if (!ec) program = abs;
    // A program in a folder that does not exist is not found (Windows would call the working
    // directory, often that folder, invalid instead).
    if (!fs::exists(program.parent_path(), ec)) {
      throw ChildStartError(platform::path_text(program) + ": " +
                            std::make_error_code(std::errc::no_such_file_or_directory).message());
    }
  }
  platform::ChildOptions options;
  options.working_dir = working_dir;
  options.output = output;
  if (output) std::fflush(output);
  std::lock_guard lock(external_program_lock());
  try {
    return platform::ChildProcess::start(program, command, options);
  } catch (const std::system_error& e) {
    throw ChildStartError(platform::path_text(program) + ": " + start_failure_reason(e));
  }
}

std::string start_failure_reason(const std::system_error& e) {
  return std::string(text::trim(platform::system_text_to_utf8(e.code().message())));
}

TempOutputFile open_output_file(const fs::path& temp_dir) {
  try {
    return platform::open_temp_output_file(temp_dir);
  } catch (const platform::TempFileError& e) {
    throw FileSystemError(e.what());
  }
}

std::string read_file_tail(std::FILE* file, std::size_t max_bytes, std::size_t& total) {
  std::fflush(file);
  if (std::fseek(file, 0, SEEK_END) != 0) throw FileSystemError("cannot read the output file");
  long size = std::ftell(file);
  if (size < 0) throw FileSystemError("cannot read the output file");
  total = static_cast<std::size_t>(size);
  // With 10000 bytes in the file and max_bytes 4096, keep is 4096 and reading starts at offset
  // 5904.
  std::size_t keep = std::min(total, max_bytes);
  if (std::fseek(file, static_cast<long>(total - keep), SEEK_SET) != 0)
    throw FileSystemError("cannot read the output file");
  std::string bytes(keep, '\0');
  std::size_t got = std::fread(bytes.data(), 1, keep, file);
  // fread may deliver less than asked for; the zero bytes that were not filled are cut off.
  bytes.resize(got);
  return bytes;
}

platform::TemporaryFile create_temp_file(const fs::path& temp_dir, std::string_view prefix, std::string_view suffix,
                                         std::string_view content) {
  try {
    return platform::TemporaryFile::create(prefix, suffix, content, temp_dir);
  } catch (const platform::TempFileError& e) {
    throw FileSystemError(e.what());
  }
}

}  // namespace kavrel::uploads
