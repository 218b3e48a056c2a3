// Write-ahead-log bound benchmark: 4 threads inserting QSOs through the logbook's writer (group
// commit, as /satlog does) beside 2 threads that search the whole logbook back to back through
// the searches' readers, for a while; the -wal file's size is sampled every 10 ms and its peak
// printed against the bound (64 MiB or the logbook's size, whichever is larger), with the number
// of insertions, searches (and failed ones) and the writer's cuts. Runs on a copy of the logbook.
// Usage: bench_wal_bound <log dir made by bench_logbook_import> [seconds, default 120]
//        [floor in MiB, default 64] [--unbounded: the writer without the bound, for comparison]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <random>
#include <vector>

#include "logbook/adif_reader.h"
#include "logbook/logbook_writer.h"
#include "logbook/search.h"
#include "logbook/search_readers.h"
#include "logbook/wal_gate.h"
#include "platform/console.h"

namespace fs = std::filesystem;

namespace {

std::uint64_t size_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  if (!(in >> one >> five >> fifteen)) return "n/a";
  return one + " " + five + " " + fifteen;
}

// Console lines of the insertions are not printed.
class Quiet : public kavrel::platform::ConsoleSink {
 public:
  void write(kavrel::platform::ConsoleStream, std::string_view) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <log dir> [seconds] [floor MiB] [--unbounded]\n", argv[0]);
    return 2;
  }
  const fs::path source = fs::path(argv[1]) / "Sat_logbook.db";
  const int seconds = argc > 2 ? std::stoi(argv[2]) : 120;
  const std::uint64_t floor = (argc > 3 ? std::stoull(argv[3]) : 64) * 1024 * 1024;
  const bool unbounded = argc > 4 && std::string_view(argv[4]) == "--unbounded";
  const fs::path work = fs::temp_directory_path() / ("kavrel_bench_wal_" + std::to_string(std::random_device{}()));
  fs::create_directories(work);
  const fs::path db = work / "Sat_logbook.db";
  fs::copy_file(source, db);
  const fs::path wal = db.string() + "-wal";
  const std::string load_before = load_average();

  auto gate = std::make_shared<kavrel::logbook::WalGate>();
  kavrel::logbook::WalBound bound{.floor = floor, .gate = gate};
  if (unbounded) bound = {.floor = UINT64_MAX, .gate = nullptr};
  Quiet quiet;
  kavrel::platform::set_console_sink(&quiet);
  std::uint64_t peak = 0, limit_at_peak = 0;
  std::atomic<std::uint64_t> inserted{0}, searches{0}, failed{0};
  std::uint64_t cuts = 0;
  {
    kavrel::logbook::LogbookWriter writer(db, nullptr, bound);
    kavrel::logbook::SearchReaders readers(db, 2, gate);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < 4; ++w) {
      threads.emplace_back([&, w] {
        for (int i = 0; !stop; ++i) {
          char call[32];
          std::snprintf(call, sizeof call, "W%d%06dX", w, i);
          const std::string text = std::string("<CALL:") + std::to_string(std::string_view(call).size()) + ">" +
                                   call + " <QSO_DATE:8>20260101 <TIME_ON:6>120000 <MODE:2>FM <BAND:2>2m "
                                   "<FREQ:7>145.900 <SAT_NAME:5>SO-50 <EOR>";
          try {
            writer.insert(kavrel::logbook::parse_adi_entry_no_lookup(text));
            ++inserted;
          } catch (...) {
          }
        }
      });
    }
    for (int r = 0; r < 2; ++r) {
      threads.emplace_back([&] {
        while (!stop) {
          try {
            std::int64_t rows = 0;
            kavrel::logbook::for_each_found_qso({}, readers, [&](const kavrel::logbook::FoundRow&) { ++rows; });
            ++searches;
          } catch (...) {
            ++failed;
          }
        }
      });
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      const std::uint64_t now = size_of(wal);
      if (now > peak) {
        peak = now;
        limit_at_peak = std::max(floor, size_of(db));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop = true;
    for (std::thread& t : threads) t.join();
    cuts = writer.bounded_cuts();
  }
  kavrel::platform::set_console_sink(nullptr);
  std::printf("\n== write-ahead-log bound: 4 writers, 2 back-to-back full searches, %d s, %s ==\n", seconds,
              unbounded ? "writer without the bound" : "writer with the bound");
  std::printf("load average before: %s, after: %s\n", load_before.c_str(), load_average().c_str());
  std::printf("logbook %.1f MiB at the end; bound %.1f MiB (floor %.0f MiB)\n", size_of(db) / 1048576.0,
              limit_at_peak / 1048576.0, floor / 1048576.0);
  std::printf("peak -wal: %.1f MiB (%.2f x the bound; target <= 2)\n", peak / 1048576.0,
              limit_at_peak ? static_cast<double>(peak) / static_cast<double>(limit_at_peak) : 0.0);
  std::printf("insertions %llu, searches %llu (failed %llu), cuts of the log past its bound %llu\n",
              static_cast<unsigned long long>(inserted.load()), static_cast<unsigned long long>(searches.load()),
              static_cast<unsigned long long>(failed.load()), static_cast<unsigned long long>(cuts));
  fs::remove_all(work);
  return failed == 0 && (unbounded || peak <= 2 * limit_at_peak) ? 0 : 1;
}
