// Start-up history import benchmark: 50,000 QSOs in 24 monthly ADIF logs and a DXCC prefix
// database of 340 entities with 5,000 prefix items, in a scratch log directory. Times the first
// import into an empty logbook twice, right after dxcc_list.db was written (as the first start
// after scripts/run.sh builds it) and with an hour-old file, then the second import with
// everything stored. A given dxcc_list.db (such as kavrel_dxcc_build makes from cty.csv) is used
// in place of the generated one.
// Usage: bench_logbook_import [--qsos=N] [work_dir [dxcc_list.db]]   (default: a directory under the
// system temp dir, removed afterwards; a given work_dir is kept, e.g. as a full log directory for the
// HTTP bench; --qsos sets the number of QSOs, 50,000 by default)
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "logbook/adif_reader.h"
#include "logbook/history_import.h"
#include "logbook/logbook.h"
#include "logbook/logbook_db.h"
#include "logbook/logbook_paths.h"
#include "sqlite/database.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int qso_count = 50000;  // --qsos
constexpr int kMonths = 24;
constexpr int kEntities = 340;
constexpr int kPrefixItems = 5000;

std::string field(const char* name, const std::string& value) {
  return std::string("<") + name + ":" + std::to_string(value.size()) + ">" + value;
}

// Prefix items: one- to three-character prefixes and some ranges, spread over the entities.
std::vector<std::vector<std::string>> make_prefixes(std::mt19937& rng) {
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::vector<std::vector<std::string>> items(kEntities);
  for (int i = 0; i < kPrefixItems; ++i) {
    std::string p(1, letters[rng() % letters.size()]);
    const int len = 1 + static_cast<int>(rng() % 3);
    while (static_cast<int>(p.size()) < len) p += alnum[rng() % alnum.size()];
    if (i % 25 == 0 && p.size() == 2) p += "-" + p.substr(0, 1) + alnum[rng() % alnum.size()];
    items[static_cast<std::size_t>(i % kEntities)].push_back(p);
  }
  return items;
}

void make_dxcc_db(const fs::path& path, const std::vector<std::vector<std::string>>& prefixes) {
  kavrel::sqlite::Database db(path);
  db.exec("CREATE TABLE dxcc (Prefix TEXT, Entity TEXT, Continent TEXT, ITU INTEGER, CQZONE INTEGER, "
          "DXCCCode INTEGER)");
  kavrel::sqlite::Transaction tx(db);
  kavrel::sqlite::Statement insert(db, "INSERT INTO dxcc VALUES (?, ?, ?, ?, ?, ?)");
  for (int e = 0; e < kEntities; ++e) {
    std::string list;
    for (const std::string& p : prefixes[static_cast<std::size_t>(e)]) list += (list.empty() ? "" : ", ") + p;
    insert.reset();
    insert.bind(1, std::string_view(list));
    insert.bind(2, std::string_view("Entity " + std::to_string(e)));
    insert.bind(3, std::string_view("AS"));
    insert.bind(4, std::int64_t{1 + e % 90});
    insert.bind(5, std::int64_t{1 + e % 40});
    insert.bind(6, std::int64_t{e + 1});
    insert.step();
  }
  tx.commit();
}

void make_logs(const fs::path& dir, const std::vector<std::vector<std::string>>& prefixes, std::mt19937& rng) {
  const char* modes[] = {"FM", "SSB", "CW", "FT4"};
  const char* sats[] = {"SO-50", "ARISS", "RS-44", "AO-91", "IO-117"};
  for (int m = 0; m < kMonths; ++m) {
    const int year = 2023 + m / 12;
    const int month = 1 + m % 12;
    char name[64];
    std::snprintf(name, sizeof name, "SAT_real_time_log_%04d_%02d.adi", year, month);
    std::ofstream out(dir / name, std::ios::binary);
    const int per_month = qso_count / kMonths + (m < qso_count % kMonths ? 1 : 0);
    for (int i = 0; i < per_month; ++i) {
      const auto& entity = prefixes[rng() % prefixes.size()];
      std::string call = entity[rng() % entity.size()];
      if (call.find('-') != std::string::npos) call = call.substr(0, 2);
      call += std::to_string(rng() % 10) + "A" + static_cast<char>('A' + rng() % 26) +
              static_cast<char>('A' + rng() % 26);
      char date[16], time[16];
      std::snprintf(date, sizeof date, "%04d%02d%02d", year, month, 1 + i % 28);
      // Distinct minutes within a day keep every QSO a separate contact.
      const int minute_of_day = (i / 28) % 1440;
      std::snprintf(time, sizeof time, "%02d%02d%02d", minute_of_day / 60, minute_of_day % 60, i % 60);
      const char* mode = modes[rng() % 4];
      out << field("CALL", call) << ' ' << field("QSO_DATE", date) << ' ' << field("TIME_ON", time) << ' '
          << field("MODE", mode) << " <RST_RCVD:2>59 <RST_SENT:2>59 <BAND:2>2m "
          << field("FREQ", "145.900") << ' ' << field("FREQ_RX", "435.795") << ' '
          << field("STATION_CALLSIGN", "JA1XYZ") << ' ' << field("MY_GRIDSQUARE", "PM95vq")
          << " <PROP_MODE:3>SAT " << field("SAT_NAME", sats[rng() % 5]) << " <EOR>\n";
    }
  }
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time of this process (the machine may be shared; wall time then overstates).
double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  if (!(in >> one >> five >> fifteen)) return "n/a";
  return one + " " + five + " " + fifteen;
}

struct Timing {
  double wall = 0, cpu = 0;
  int inserted = 0;
};

// One start-up import, with the new Logbook (and DXCC lookup) that a start makes.
Timing timed_import(const kavrel::logbook::LogbookPaths& paths) {
  const auto start = Clock::now();
  const double cpu = cpu_seconds();
  Timing t;
  t.inserted = kavrel::logbook::sync_satellite_adi_history(kavrel::logbook::Logbook(paths));
  t.wall = seconds_since(start);
  t.cpu = cpu_seconds() - cpu;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]).starts_with("--qsos=")) {
    qso_count = std::stoi(std::string(argv[1] + 7));
    if (qso_count < 1) return 2;
    --argc;
    ++argv;
  }
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "kavrel_bench_logbook";
  fs::remove_all(work);
  fs::create_directories(work);
  const kavrel::logbook::LogbookPaths paths = kavrel::logbook::LogbookPaths::in(work);

  std::mt19937 rng(20240501);
  const auto prefixes = make_prefixes(rng);
  make_logs(work, prefixes, rng);
  const fs::path db = paths.sat_db;
  const std::string load_before = load_average();

  // First start right after the DXCC file was written, as scripts/run.sh does: the lookup
  // cannot trust the file's stamp for its first seconds.
  if (argc > 2) {
    fs::copy_file(argv[2], paths.dxcc_db, fs::copy_options::overwrite_existing);
    fs::last_write_time(paths.dxcc_db, fs::file_time_type::clock::now());
  } else {
    make_dxcc_db(paths.dxcc_db, prefixes);
  }
  kavrel::logbook::init_logbook_db(db);
  const Timing fresh = timed_import(paths);
  const double fresh_age =
      std::chrono::duration<double>(fs::file_time_type::clock::now() - fs::last_write_time(paths.dxcc_db)).count();

  // The same first start with an operator's DXCC file that is an hour old.
  fs::remove(db);
  fs::last_write_time(paths.dxcc_db, fs::file_time_type::clock::now() - std::chrono::hours(1));
  kavrel::logbook::init_logbook_db(db);
  const Timing aged = timed_import(paths);
  const int first = aged.inserted;
  const Timing again = timed_import(paths);
  const int second = again.inserted;

  // The share of reading and tokenising the logs alone (no database, no lookup).
  auto start = Clock::now();
  double cpu = cpu_seconds();
  std::size_t parsed = 0;
  for (const auto& entry : fs::directory_iterator(work)) {
    if (entry.path().extension() != ".adi") continue;
    for (const kavrel::logbook::AdiFileEntry& record : kavrel::logbook::read_adi_file_entries(entry.path())) {
      parsed += kavrel::logbook::read_adi_fields(record.text).fields().size() > 0;
    }
  }
  const double parse_s = seconds_since(start);
  const double parse_cpu = cpu_seconds() - cpu;

  start = Clock::now();
  const auto keys = kavrel::logbook::get_existing_qso_keys(db);
  const double keys_s = seconds_since(start);

  std::int64_t enriched = 0;
  {
    kavrel::sqlite::Database check(db);
    kavrel::sqlite::Statement count(check, "SELECT count(*) FROM qso_log WHERE typeof(dxcc) = 'integer'");
    count.step();
    enriched = count.column_int64(0);
  }

  if (argc > 2) {
    std::printf("\n== logbook import benchmark: %d QSOs in %d monthly logs, DXCC database %s ==\n", qso_count, kMonths,
                argv[2]);
  } else {
    std::printf("\n== logbook import benchmark: %d QSOs in %d monthly logs, DXCC %d entities / %d items ==\n",
                qso_count, kMonths, kEntities, kPrefixItems);
  }
  std::printf("load average before: %s, after: %s\n", load_before.c_str(), load_average().c_str());
  std::printf("first start, dxcc_list.db just written: %6.3f s wall, %6.3f s CPU, %d QSO(s) inserted "
              "(file %.1f s old at the end)\n",
              fresh.wall, fresh.cpu, fresh.inserted, fresh_age);
  std::printf("first start, dxcc_list.db an hour old:  %6.3f s wall, %6.3f s CPU, %d QSO(s) inserted (target < 3 s)\n",
              aged.wall, aged.cpu, first);
  std::printf("second start (all stored):              %6.3f s wall, %6.3f s CPU, %d QSO(s) inserted (target < 1 s)\n",
              again.wall, again.cpu, second);
  std::printf("  rows with DXCC data from the lookup: %lld\n", static_cast<long long>(enriched));
  std::printf("  of which reading + tokenising %zu records: %.3f s wall, %.3f s CPU\n", parsed, parse_s,
              parse_cpu);
  std::printf("get_existing_qso_keys over %zu rows: %.3f s\n", keys.size(), keys_s);
  if (argc <= 1) fs::remove_all(work);
  return fresh.inserted == qso_count && first == qso_count && second == 0 ? 0 : 1;
}
