// Benchmark of the /satsearch logic on a generated 50,000-row logbook: the empty search (every
// row, written as the JSON reply) and a selective search (call prefix + local date). Prints
// p50/p99 per search and the reply size. Usage: bench_search [rows] [work directory]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/json.h"
#include "log_server/search_request.h"
#include "logbook/logbook_db.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

// Fills qso_log with `rows` QSOs spread over 2023-2024, about one in 20 with a Q1 prefix.
void fill(const fs::path& db_path, int rows) {
  kavrel::logbook::init_logbook_db(db_path);
  sqlite3* db = nullptr;
  check(sqlite3_open(db_path.string().c_str(), &db), db, "open");
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt* st = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO qso_log (call, gridsquare, mode, rst_sent, rst_rcvd, "
                           "qso_date, time_on, qso_date_off, time_off, band, freq, freq_rx, "
                           "prop_mode, sat_name, station_callsign, my_gridsquare, qth, name, "
                           "itu, cqz, dxcc, country, eqsl_qsl_sent, first_letter) VALUES "
                           "(?, '', ?, '59', '59', ?, ?, '', '', '2m', ?, ?, 'SAT', ?, 'Q0XYZ', "
                           "'PM95', '', '', 45, 25, 339, ?, '', ?)",
                           -1, &st, nullptr),
        db, "prepare");
  std::mt19937 rng(12345);
  const char* prefixes[] = {"JA1", "JH2", "W1", "K6", "DL2", "G4", "VK3", "BV2", "HL5", "F5"};
  const char* sats[] = {"ARISS", "SO-50", "AO-91", "RS-44", "IO-117", "PO-101"};
  const char* modes[] = {"FM", "SSB", "CW", "FT4"};
  const char* countries[] = {"Japan", "United States", "Germany", "England", "Australia"};
  sys_days start = sys_days{year{2023} / 1 / 1};
  for (int i = 0; i < rows; ++i) {
    std::string call = (rng() % 20 == 0) ? "Q1" : prefixes[rng() % 10];
    for (int k = 0; k < 3; ++k) call += static_cast<char>('A' + rng() % 26);
    sys_seconds t = start + seconds(rng() % (730LL * 86400));
    year_month_day ymd{floor<days>(t)};
    hh_mm_ss<seconds> tod{t - floor<days>(t)};
    char date[16], time[16];
    std::snprintf(date, sizeof date, "%04d%02u%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    std::snprintf(time, sizeof time, "%02ld%02ld%02ld", static_cast<long>(tod.hours().count()),
                  static_cast<long>(tod.minutes().count()),
                  static_cast<long>(tod.seconds().count()));
    std::string first(1, call[0]);
    sqlite3_bind_text(st, 1, call.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, modes[rng() % 4], -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 3, date, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, time, -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(st, 5, 145.8 + (rng() % 200) / 1000.0);
    sqlite3_bind_double(st, 6, 435.8 + (rng() % 200) / 1000.0);
    sqlite3_bind_text(st, 7, sats[rng() % 6], -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 8, countries[rng() % 5], -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 9, first.c_str(), -1, SQLITE_TRANSIENT);
    check(sqlite3_step(st), db, "insert");
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

// The /satsearch reply as the route writes it.
std::string reply(const kavrel::log_server::SearchResult& r) {
  kavrel::formats::JsonObject o{{"status", "ok"},
                       {"count", r.count},
                       {"shown", static_cast<std::int64_t>(r.rows.size())},
                       {"truncated", r.truncated},
                       {"results", r.rows}};
  return kavrel::formats::to_json(kavrel::formats::JsonValue(std::move(o)));
}

struct Figures {
  double p50_ms, p99_ms;
  std::size_t bytes;
  std::int64_t count;
};

Figures measure(const fs::path& db, const kavrel::formats::JsonObject& filters, const char* basis,
                int offset, int runs) {
  std::vector<double> ms;
  std::size_t bytes = 0;
  std::int64_t count = 0;
  const kavrel::formats::JsonValue* call = nullptr;
  for (const auto& [k, v] : filters) {
    if (k == "call") call = &v;
  }
  for (int i = 0; i < runs; ++i) {
    auto t0 = steady_clock::now();
    kavrel::log_server::SearchResult r = kavrel::log_server::search_kavrel_qsos(call ? *call : kavrel::formats::JsonValue(""), "",
                                                        "", db, filters, basis, offset);
    std::string body = reply(r);
    ms.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    bytes = body.size();
    count = r.count;
  }
  std::sort(ms.begin(), ms.end());
  auto pct = [&](double p) {
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * ms.size()))];
  };
  return {pct(0.50), pct(0.99), bytes, count};
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 50000;
  const fs::path dir =
      argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "kavrel_bench_search";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path db = dir / "Sat_logbook.db";
  auto t0 = steady_clock::now();
  fill(db, rows);
  std::printf("logbook: %d rows generated in %.0f ms (%s)\n", rows,
              duration<double, std::milli>(steady_clock::now() - t0).count(), db.string().c_str());

  Figures all = measure(db, {}, "UTC", 0, 30);
  std::printf("empty search:     count %lld, p50 %.1f ms, p99 %.1f ms, reply %zu bytes\n",
              static_cast<long long>(all.count), all.p50_ms, all.p99_ms, all.bytes);
  Figures sel = measure(db, {{"call", "^q1"}, {"date", "2024-05-01"}}, "LOCAL", 540, 200);
  std::printf("selective search: count %lld, p50 %.1f ms, p99 %.1f ms, reply %zu bytes\n",
              static_cast<long long>(sel.count), sel.p50_ms, sel.p99_ms, sel.bytes);
  Figures day = measure(db, {{"date", "2024-05-01"}}, "LOCAL", 540, 200);
  std::printf("one local day:    count %lld, p50 %.1f ms, p99 %.1f ms, reply %zu bytes\n",
              static_cast<long long>(day.count), day.p50_ms, day.p99_ms, day.bytes);
  Figures prefix = measure(db, {{"call", "^q1"}}, "UTC", 0, 200);
  std::printf("call prefix only: count %lld, p50 %.1f ms, p99 %.1f ms, reply %zu bytes\n",
              static_cast<long long>(prefix.count), prefix.p50_ms, prefix.p99_ms, prefix.bytes);
  std::printf("targets: selective p50 < 50 ms %s; full reply < 500 ms %s\n",
              sel.p50_ms < 50 ? "met" : "MISSED", all.p50_ms < 500 ? "met" : "MISSED");
  if (argc <= 2) fs::remove_all(dir);  // a directory given by the caller is kept for inspection
  return 0;
}
