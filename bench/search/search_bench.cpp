// /satsearch through the running log server on loopback port 5000, per query kind: the median
// time of the whole reply against the median of the same row query (the server's own SQL and
// parameters) in a warm sqlite3 shell on the same file, the two taking turns, and their ratio; the
// server's peak memory growth (VmHWM of /proc/<pid>/status) during the full searches, first on
// the fresh server (cold cache), then after the other kinds (warm); the load average, and the
// time of the HTTP exchange alone (GET /health). Also makes a generated logbook of any size for
// a server to start on.
// Usage: bench_search <server pid> <logbook file> [runs]   (bench/search/run.sh starts the server)
//        bench_search --make-logbook <log dir> <rows>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/json.h"
#include "log_server/routes.h"
#include "log_server/search_request.h"
#include "logbook/logbook_db.h"
#include "logbook/search.h"
#include "sqlite/database.h"

namespace fs = std::filesystem;
namespace chrono = std::chrono;

namespace {

// Fills qso_log with `rows` QSOs spread over 2023-2024, about one in 20 with a Q1 prefix.
void fill(const fs::path& db_path, int rows) {
  kavrel::logbook::init_logbook_db(db_path);
  kavrel::sqlite::Database db(db_path);
  kavrel::sqlite::Transaction transaction(db);
  kavrel::sqlite::Statement st(db,
                               "INSERT INTO qso_log (call, gridsquare, mode, rst_sent, rst_rcvd, "
                               "qso_date, time_on, qso_date_off, time_off, band, freq, freq_rx, "
                               "prop_mode, sat_name, station_callsign, my_gridsquare, qth, name, "
                               "itu, cqz, dxcc, country, eqsl_qsl_sent, first_letter) VALUES "
                               "(?, '', ?, '59', '59', ?, ?, '', '', '2m', ?, ?, 'SAT', ?, 'Q0XYZ', "
                               "'PM95', '', '', 45, 25, 339, ?, '', ?)");
  std::mt19937 rng(12345);
  // A logbook grows in time order: QSOs are stored as they are made, so the row order (the
  // table's) follows the date order (the index's). One QSO in 50 comes late, as from a monthly
  // log of another program imported afterwards.
  const chrono::sys_days start = chrono::sys_days{chrono::year{2023} / 1 / 1};
  std::vector<chrono::sys_seconds> moments(static_cast<std::size_t>(rows));
  for (chrono::sys_seconds& t : moments) t = start + chrono::seconds(rng() % (730LL * 86400));
  std::sort(moments.begin(), moments.end());
  for (std::size_t i = 0; i + 1 < moments.size(); ++i) {
    if (rng() % 50 == 0) std::swap(moments[i], moments[i + rng() % (moments.size() - i)]);
  }
  const char* prefixes[] = {"JA1", "JH2", "W1", "K6", "DL2", "G4", "VK3", "BV2", "HL5", "F5"};
  const char* sats[] = {"ARISS", "SO-50", "AO-91", "RS-44", "IO-117", "PO-101"};
  const char* modes[] = {"FM", "SSB", "CW", "FT4"};
  const char* countries[] = {"Japan", "United States", "Germany", "England", "Australia"};
  for (int i = 0; i < rows; ++i) {
    std::string call = (rng() % 20 == 0) ? "Q1" : prefixes[rng() % 10];
    for (int k = 0; k < 3; ++k) call += static_cast<char>('A' + rng() % 26);
    const chrono::sys_seconds t = moments[static_cast<std::size_t>(i)];
    chrono::year_month_day ymd{chrono::floor<chrono::days>(t)};
    chrono::hh_mm_ss<chrono::seconds> tod{t - chrono::floor<chrono::days>(t)};
    char date[16], time[16];
    std::snprintf(date, sizeof date, "%04d%02u%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    std::snprintf(time, sizeof time, "%02d%02d%02d", static_cast<int>(tod.hours().count()) % 100,
                  static_cast<int>(tod.minutes().count()) % 100, static_cast<int>(tod.seconds().count()) % 100);
    std::string first(1, call[0]);
    st.bind(1, std::string_view(call));
    st.bind(2, std::string_view(modes[rng() % 4]));
    st.bind(3, std::string_view(date));
    st.bind(4, std::string_view(time));
    st.bind(5, 145.8 + (rng() % 200) / 1000.0);
    st.bind(6, 435.8 + (rng() % 200) / 1000.0);
    st.bind(7, std::string_view(sats[rng() % 6]));
    st.bind(8, std::string_view(countries[rng() % 5]));
    st.bind(9, std::string_view(first));
    st.step();
    st.reset();
  }
  transaction.commit();
}

// One request on a new connection; the whole reply, or empty on a connection failure.
std::string exchange(const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(5000);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    static char buf[1 << 16];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

// One POST /satsearch; the whole reply, or empty on a connection failure.
std::string post_search(const std::string& body) {
  return exchange("POST /satsearch HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
}

// Median time of GET /health: the HTTP exchange alone (a new connection, a request, a reply
// made without the logbook), the part of every search that the shell has not.
double health_median(int runs) {
  std::vector<double> ms;
  for (int i = 0; i <= runs; ++i) {
    const auto t0 = chrono::steady_clock::now();
    const std::string reply = exchange("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    if (reply.rfind("HTTP/1.0 200", 0) != 0) {
      std::printf("GET /health FAILED: %.200s\n", reply.c_str());
      return -1;
    }
    if (i > 0) ms.push_back(chrono::duration<double, std::milli>(chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// A field of the server's /proc status in kB ("VmHWM", "VmRSS"), or -1.
long status_kb(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

struct Kind {
  const char* name;
  std::string body;
  int runs;
  int batch = 1;  // statements per timed shell line: the shell times to the millisecond
};

double median(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return ms.empty() ? 0.0 : ms[ms.size() / 2];
}

// The route's filters for a request body, as the router parses it.
kavrel::logbook::SearchFilters filters_of(const std::string& body) {
  return kavrel::log_server::parse_search_request(kavrel::log_server::decode_json_object(body));
}

// The server's row query for a body, its parameters written in as SQL text literals.
std::string shell_sql(const std::string& body) {
  const kavrel::logbook::SearchFilters filters = filters_of(body);
  const auto range = kavrel::logbook::stored_date_range(filters);
  const kavrel::logbook::SearchStatement st =
      kavrel::logbook::search_statement(filters, range ? &*range : nullptr);
  std::string sql;
  std::size_t next = 0;
  bool quoted = false;
  for (char c : st.sql) {
    if (c == '\'') quoted = !quoted;
    if (c != '?' || quoted) {
      sql += c;
      continue;
    }
    sql += '\'';
    for (char p : st.params.at(next++)) sql += p == '\'' ? std::string("''") : std::string(1, p);
    sql += '\'';
  }
  return sql + ";";
}

// One sqlite3 shell on the file, kept open for a whole kind, its rows written to /dev/null and
// each input line timed by the shell itself (line-buffered through stdbuf, so each time comes
// back as soon as its line ran). The shell times to the millisecond, so a line may hold the
// query `batch` times, and its time counts as batch runs.
class ShellSession {
 public:
  explicit ShellSession(const std::string& db_path) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::execlp("stdbuf", "stdbuf", "-oL", "sqlite3", "-readonly", db_path.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
    std::fputs(".output /dev/null\n.timer on\n", to_);
  }
  ~ShellSession() {
    std::fclose(to_);  // end of input: the shell exits
    std::fclose(from_);
    ::waitpid(pid_, nullptr, 0);
  }
  ShellSession(const ShellSession&) = delete;
  ShellSession& operator=(const ShellSession&) = delete;

  // Time of one run of sql, in ms, or -1 when the shell gave none.
  double run(const std::string& sql, int batch) {
    for (int b = 0; b < batch; ++b) std::fputs((sql + (b + 1 < batch ? " " : "\n")).c_str(), to_);
    std::fflush(to_);
    char line[512];
    while (std::fgets(line, sizeof line, from_)) {
      double real = 0;
      if (std::sscanf(line, "Run Time: real %lf", &real) == 1) return real * 1000.0 / batch;
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
};

// Runs one kind through the server (one warm-up request first) and in the shell, and prints
// the figures; every reply must be 200 with exactly Content-Length bytes.
bool measure(const Kind& kind, const std::string& db_path) {
  // The server and the shell take turns, one run each (a warm-up of both first), so that a
  // change in the machine's speed during the kind weighs on both alike.
  ShellSession shell_session(db_path);
  const std::string sql = shell_sql(kind.body);
  std::vector<double> ms, shell_ms;
  std::string reply;
  for (int i = 0; i <= kind.runs; ++i) {
    const auto t0 = chrono::steady_clock::now();
    reply = post_search(kind.body);
    if (i > 0) {
      ms.push_back(chrono::duration<double, std::milli>(chrono::steady_clock::now() - t0).count());
    }
    const std::size_t head_end = reply.find("\r\n\r\n");
    const std::size_t length_at = reply.find("Content-Length: ");
    if (reply.rfind("HTTP/1.0 200", 0) != 0 || head_end == std::string::npos ||
        length_at == std::string::npos ||
        std::stoull(reply.substr(length_at + 16)) != reply.size() - head_end - 4) {
      std::printf("%-17s FAILED: %.200s\n", kind.name, reply.c_str());
      return false;
    }
    const double shell_run = shell_session.run(sql, kind.batch);
    if (shell_run < 0) {
      std::printf("%-17s FAILED: the sqlite3 shell gave no time\n", kind.name);
      return false;
    }
    if (i > 0) shell_ms.push_back(shell_run);
  }
  const double server = median(ms);
  const double shell = median(shell_ms);
  const std::size_t count_at = reply.find("\"count\": ");
  std::printf("%-17s server %8.1f ms, sqlite3 %8.1f ms: ratio %5.2f (medians of %d), count %ld, reply %zu bytes\n",
              kind.name, server, shell, shell > 0 ? server / shell : 0.0, kind.runs,
              std::atol(reply.c_str() + count_at + 9), reply.size() - reply.find("\r\n\r\n") - 4);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--make-logbook") {
    const fs::path dir = argv[2];
    fs::create_directories(dir);
    const auto t0 = chrono::steady_clock::now();
    fill(dir / "Sat_logbook.db", std::atoi(argv[3]));
    std::printf("logbook: %s rows generated in %.0f ms in %s\n", argv[3],
                chrono::duration<double, std::milli>(chrono::steady_clock::now() - t0).count(),
                dir.string().c_str());
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <server pid> <logbook file> [runs] | --make-logbook <log dir> <rows>\n", argv[0]);
    return 2;
  }
  const int pid = std::atoi(argv[1]);
  const std::string db_path = argv[2];
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 21;
  std::printf("load average before: %s\n", load_average().c_str());
  std::printf("HTTP exchange alone (GET /health, median of 201): %.2f ms\n", health_median(201));
  const Kind kinds[] = {
      {"month", R"({"call": "^JA1", "timeBasis": "LOCAL", "utcOffsetMinutes": 540, "year": "2024", "month": "5"})", runs, 20},
      {"day", R"({"call": "^q1", "timeBasis": "LOCAL", "utcOffsetMinutes": 540, "date": "2024-05-01"})", runs, 100},
      {"call prefix only", R"({"call": "^JA1"})", runs, 5},
      {"satellite only", R"({"satellite": "so-50"})", std::max(1, runs / 3)},
  };
  // The full search first on the fresh server, its growth from a cold cache (the page cache
  // filling with the logbook as well as the reply's own memory), then again after the other
  // kinds, from a warm cache. Each time the peak is reset to the current RSS first.
  const auto measure_full = [&](const char* cache) {
    const long hwm_start = status_kb(pid, "VmHWM");
    const bool reset = static_cast<bool>(std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5");
    const long rss_before = status_kb(pid, "VmRSS"), hwm_before = status_kb(pid, "VmHWM");
    const bool ok = measure({"full", "{}", std::max(1, runs / 5)}, db_path);
    const long hwm_after = status_kb(pid, "VmHWM");
    std::printf("server memory: VmHWM %ld kB so far; VmRSS %ld kB, VmHWM %ld kB%s; VmHWM after %ld kB: "
                "growth %.1f MB from a %s cache (target < 32 MB)\n",
                hwm_start, rss_before, hwm_before, reset ? " (peak reset)" : " (peak not reset)", hwm_after,
                (hwm_after - std::max(rss_before, reset ? 0L : hwm_before)) / 1024.0, cache);
    return ok;
  };
  bool ok = measure_full("cold");
  for (const Kind& kind : kinds) ok = measure(kind, db_path) && ok;
  ok = measure_full("warm") && ok;
  std::printf("load average after: %s\n", load_average().c_str());
  return ok ? 0 : 1;
}
