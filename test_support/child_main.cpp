// kavrel_test_child: a stand-in child program for the tests, on every platform.
// Usage: kavrel_test_child <milliseconds to wait> <exit code> [text to print]
// When the environment variable KAVREL_TEST_CHILD_SCRIPT names a file, the program runs that
// file instead, whatever its arguments (a stand-in for TQSL): one command a line, fields split
// by tabs, "$N" in a field standing for argument N and "$*" for arguments 1 and up joined by
// spaces. Output is written as bytes, line feeds unchanged, each write flushed.
//   stdout TEXT | stderr TEXT   TEXT and a line feed
//   fill COUNT CHAR             COUNT times CHAR to standard output
//   args FILE                   each argument from 1 on, with a line feed, into FILE
//   cwd FILE                    the working directory and a line feed into FILE
//   stdin FILE                  standard input, up to its end, into FILE
//   copy FROM TO                file FROM into file TO
//   await FILE MS               until FILE exists, at most MS milliseconds (polled every 20 ms)
//   sleep MS | exit CODE
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support/child_streams.h"

namespace {

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
    fields.push_back(line.substr(start, tab - start));
  }
  fields.push_back(line.substr(start));
  return fields;
}

std::string expand(const std::string& field, int argc, char** argv) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '$' && i + 1 < field.size() && field[i + 1] == '*') {
      for (int a = 1; a < argc; ++a) out += (a > 1 ? " " : "") + std::string(argv[a]);
      ++i;
    } else if (field[i] == '$' && i + 1 < field.size() && std::isdigit(static_cast<unsigned char>(field[i + 1]))) {
      std::size_t end = i + 1;
      while (end < field.size() && std::isdigit(static_cast<unsigned char>(field[end]))) ++end;
      const int n = std::atoi(field.substr(i + 1, end - i - 1).c_str());
      if (n < argc) out += argv[n];
      i = end - 1;
    } else {
      out += field[i];
    }
  }
  return out;
}

// Paths in the script and the arguments are UTF-8.
std::filesystem::path utf8_path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

void write(std::FILE* stream, const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(utf8_path(path), std::ios::binary) << bytes;
}

std::string read_file(const std::string& path) {
  std::ifstream in(utf8_path(path), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

int run_script(const std::string& script, int argc, char** argv) {
  std::istringstream lines(read_file(script));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f = split_tabs(line);
    for (auto& field : f) field = expand(field, argc, argv);
    const std::string& command = f[0];
    const std::string a = f.size() > 1 ? f[1] : "", b = f.size() > 2 ? f[2] : "";
    if (command == "stdout" || command == "stderr") {
      write(command == "stdout" ? stdout : stderr, a + "\n");
    } else if (command == "fill") {
      write(stdout, std::string(std::strtoul(a.c_str(), nullptr, 10), b.empty() ? ' ' : b[0]));
    } else if (command == "args") {
      std::string all;
      for (int i = 1; i < argc; ++i) all += std::string(argv[i]) + "\n";
      write_file(a, all);
    } else if (command == "cwd") {
      write_file(a, utf8_text(std::filesystem::current_path()) + "\n");
    } else if (command == "stdin") {
      std::string got;
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) got.append(buf, n);
      write_file(a, got);
    } else if (command == "copy") {
      write_file(b, read_file(a));
    } else if (command == "await") {
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(b.c_str()));
      while (!std::filesystem::exists(utf8_path(a)) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    } else if (command == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(a.c_str())));
    } else if (command == "exit") {
      return std::atoi(a.c_str());
    } else if (!command.empty()) {
      write(stderr, "kavrel_test_child: unknown command " + command + "\n");
      return 101;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  kavrel::test_support::use_binary_streams();
  if (const char* script = std::getenv("KAVREL_TEST_CHILD_SCRIPT"); script && *script) {
    return run_script(script, argc, argv);
  }
  if (argc < 3) return 100;
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[1])));
  if (argc > 3) std::fputs(argv[3], stdout);
  return std::atoi(argv[2]);
}
