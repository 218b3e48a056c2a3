// Child program start, the child's output file and the temporary files handed to TQSL.
#include "uploads/external_program.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <cstdio>
#else
#include <unistd.h>
#endif

#include "uploads/upload_errors.h"

namespace kavrel {
namespace fs = std::filesystem;

std::mutex& _external_program_lock() {
  static auto* lock = new std::mutex;
  return *lock;
}

namespace {
// Program paths come from settings.ini and the command line as UTF-8 text.
fs::path utf8_to_path(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }
}  // namespace

fs::path program_directory(const std::string& program) {
  std::error_code ec;
  fs::path abs = fs::absolute(utf8_to_path(program), ec);
  if (ec) abs = utf8_to_path(program);
  return abs.parent_path();
}

platform::ChildProcess _start_external_program(const std::vector<std::string>& command,
                                               std::FILE* output,
                                               const fs::path& working_dir) {
  if (command.empty() || command.front().empty()) throw ChildStartError("no program given");
  fs::path program = utf8_to_path(command.front());
  if (program.has_parent_path()) {
    std::error_code ec;
    fs::path abs = fs::absolute(program, ec);
    if (!ec) program = abs;
  }
  platform::ChildOptions options;
  options.working_dir = working_dir;
  options.output = output;
  if (output) std::fflush(output);
  std::lock_guard lock(_external_program_lock());
  try {
    return platform::ChildProcess::start(program, command, options);
  } catch (const std::system_error& e) {
    throw ChildStartError(e.what());
  }
}

TempOutputFile open_output_file() {
  TempOutputFile file(std::tmpfile());
  if (!file) throw FileSystemError(std::string("cannot open an output file: ") + std::strerror(errno));
  return file;
}

std::string read_file_tail(std::FILE* file, std::size_t max_bytes, std::size_t& total) {
  std::fflush(file);
  if (std::fseek(file, 0, SEEK_END) != 0) throw FileSystemError("cannot read the output file");
  long size = std::ftell(file);
  if (size < 0) throw FileSystemError("cannot read the output file");
  total = static_cast<std::size_t>(size);
  std::size_t keep = std::min(total, max_bytes);
  if (std::fseek(file, static_cast<long>(total - keep), SEEK_SET) != 0)
    throw FileSystemError("cannot read the output file");
  std::string bytes(keep, '\0');
  std::size_t got = std::fread(bytes.data(), 1, keep, file);
  bytes.resize(got);
  return bytes;
}

namespace {

std::string platform_line_ends(std::string_view text) {
#ifdef _WIN32
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
#else
  return std::string(text);
#endif
}

}  // namespace

fs::path create_temp_file(std::string_view prefix, std::string_view suffix,
                          std::string_view content) {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) throw FileSystemError("no temporary directory: " + ec.message());
  std::string bytes = platform_line_ends(content);
#ifdef _WIN32
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char part[17];
    std::snprintf(part, sizeof part, "%08x%08x", rd(), rd());
    fs::path path = dir / (std::string(prefix) + part + std::string(suffix));
    std::FILE* f = _wfopen(path.c_str(), L"wbx");
    if (!f) {
      if (errno == EEXIST) continue;
      throw FileSystemError("cannot create " + path.string() + ": " + std::strerror(errno));
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
      fs::remove(path, ec);
      throw FileSystemError("cannot write " + path.string());
    }
    return path;
  }
  throw FileSystemError("cannot create a unique temporary file");
#else
  std::string name = (dir / (std::string(prefix) + "XXXXXX" + std::string(suffix))).string();
  int fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd < 0) throw FileSystemError("cannot create a temporary file: " + std::string(std::strerror(errno)));
  std::size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(name.c_str());
    throw FileSystemError("cannot write " + name);
  }
  return fs::path(name);
#endif
}

}  // namespace kavrel
