// kavrel_test_child: a stand-in child program for the platform tests, on every platform.
// Usage: kavrel_test_child <milliseconds to wait> <exit code> [text to print]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 3) return 100;
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[1])));
  if (argc > 3) std::fputs(argv[3], stdout);
  return std::atoi(argv[2]);
}
