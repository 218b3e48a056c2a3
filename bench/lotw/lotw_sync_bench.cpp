// Benchmark: one LoTW sync (run_lotw_sync, the path the server's thread takes) of 10,000
// confirmation records and the same QSOs in the accepted report, served by a loopback HTTP
// stand-in, into a 50,000-QSO logbook; matching, the ledger and the award read included. Then
// the same reply again (nothing changes). Prints wall and processor time and the load average.
// Usage: bench_lotw_sync [work dir]  (a given directory is kept)
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "logbook/adif_reader.h"
#include "logbook/logbook.h"
#include "logbook/logbook_db.h"
#include "logbook/logbook_writer.h"
#include "platform/console.h"
#include "test_support/http_endpoint.h"
#include "uploads/lotw_confirmations.h"
#include "uploads/lotw_store.h"
#include "uploads/upload_ledger.h"

namespace fs = std::filesystem;
namespace uploads = kavrel::uploads;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int LOGBOOK_QSOS = 50000;
constexpr int CONFIRMATIONS = 10000;
const char* SATELLITES[] = {"SO-50", "AO-91", "RS-44", "ISS", "IO-117"};

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  if (!(in >> one >> five >> fifteen)) return "n/a";
  return one + " " + five + " " + fifteen;
}

std::string field(const std::string& name, const std::string& value) {
  return "<" + name + ":" + std::to_string(value.size()) + ">" + value + "\n";
}

// QSO n: 200 calls a day over 250 days, five satellites, minutes apart.
struct Qso {
  std::string call, date, time, sat;
};
Qso qso(int n) {
  char call[16], date[16], time[16];
  std::snprintf(call, sizeof call, "K%dAB%c", n % 10, static_cast<char>('A' + (n / 10) % 26));
  const int day = n / 200;
  std::snprintf(date, sizeof date, "2024%02d%02d", 1 + day / 28 % 12, 1 + day % 28);
  const int minute = (n % 200) * 7 % 1440;
  std::snprintf(time, sizeof time, "%02d%02d00", minute / 60, minute % 60);
  return {std::string(call) + std::to_string(n % 997), date, time, SATELLITES[n % 5]};
}

std::string report(const char* since_name, bool confirmed) {
  std::string out = "ARRL Logbook of the World Status Report\n" + field(since_name, "2025-02-01 10:00:00") +
                    field("APP_LoTW_NUMREC", std::to_string(CONFIRMATIONS)) + "<eoh>\n";
  for (int i = 0; i < CONFIRMATIONS; ++i) {
    const Qso q = qso(i * 5);
    out += field("CALL", q.call) + field("BAND", "2M") + field("MODE", "FM") + field("QSO_DATE", q.date) +
           field("TIME_ON", q.time.substr(0, 4)) + field("PROP_MODE", "SAT") + field("SAT_NAME", q.sat);
    if (confirmed) {
      char grid[8];
      std::snprintf(grid, sizeof grid, "FN%02d", i % 100);
      out += field("QSL_RCVD", "Y") + field("QSLRDATE", "20250201") + field("GRIDSQUARE", grid) +
             field("STATE", i % 2 ? "CT" : "MA") + field("DXCC", "291") + field("COUNTRY", "UNITED STATES OF AMERICA");
    } else {
      out += field("QSL_RCVD", "N");
    }
    out += "<eor>\n";
  }
  return out + "<APP_LoTW_EOF>\n";
}

}  // namespace

int main(int argc, char** argv) {
  const bool keep = argc > 1;
  const fs::path dir = keep ? fs::path(argv[1]) : fs::temp_directory_path() / "kavrel_bench_lotw";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path db = dir / "Sat_logbook.db";
  kavrel::logbook::init_logbook_db(db);
  uploads::UploadLedger(kavrel::logbook::Logbook({dir, db, {}})).init();
  uploads::init_lotw_store(db);
  std::vector<kavrel::logbook::QsoRecord> rows;
  for (int n = 0; n < LOGBOOK_QSOS; ++n) {
    const Qso q = qso(n);
    rows.push_back(kavrel::logbook::parse_adi_entry_no_lookup(
        field("CALL", q.call) + field("QSO_DATE", q.date) + field("TIME_ON", q.time) + field("MODE", "FM") +
        field("BAND", "2m") + field("FREQ", "145.900") + field("PROP_MODE", "SAT") + field("SAT_NAME", q.sat) + "<EOR>"));
  }
  kavrel::logbook::insert_to_db(rows, db);

  const std::string accepted = report("APP_LoTW_LASTQSORX", false);
  const std::string confirmed = report("APP_LoTW_LASTQSL", true);
  kavrel::test_support::HttpEndpoint endpoint(
      {}, [&](const kavrel::test_support::HttpEndpoint::Request& r) -> std::optional<kavrel::test_support::HttpEndpoint::Reply> {
        const bool qsl = r.path.find("qso_qsl=yes") != std::string::npos;
        return kavrel::test_support::HttpEndpoint::Reply{200, "OK", "application/x-arrl-adif", qsl ? confirmed : accepted, {}};
      });
  uploads::LotwSyncOptions options;
  options.account.username = "JA1AB";
  options.account.password = "bench";
  options.account.report_url = endpoint.base_url() + "/lotwreport.adi";
  options.writer = std::make_shared<kavrel::logbook::LogbookWriter>(db);

  std::printf("LoTW sync: %d QSOs in the logbook; replies of %d accepted and %d confirmation records (%.1f MB)\n",
              LOGBOOK_QSOS, CONFIRMATIONS, CONFIRMATIONS, (accepted.size() + confirmed.size()) / 1e6);
  std::printf("load average before: %s\n", load_average().c_str());
  for (const char* run : {"first sync", "same reply again"}) {
    const auto start = Clock::now();
    const std::clock_t cpu = std::clock();
    const uploads::LotwSyncResult result = run_lotw_sync(options);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu_s = static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC;
    std::printf("%-17s %s: %.3f s wall, %.3f s processor\n", run,
                result == uploads::LotwSyncResult::stored ? "stored" : "FAILED", wall, cpu_s);
  }
  const auto start = Clock::now();
  const uploads::AwardProgress award = uploads::read_award_progress(db);
  std::printf("award read: %.3f s (DXCC %zu, VUCC %zu grids, WAS %zu states)\n",
              std::chrono::duration<double>(Clock::now() - start).count(), award.dxcc_confirmed, award.grids.size(),
              award.states.size());
  std::printf("load average after: %s\n", load_average().c_str());
  options.writer.reset();
  if (!keep) fs::remove_all(dir);
  return 0;
}
