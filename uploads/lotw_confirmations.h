// LoTW confirmations: the sync that fetches LoTW's report of the account's QSOs (two GETs) and
// stores it (lotw_store.h), and the service that runs it. The log server owns one
// LotwConfirmations, whose one thread (a periodic worker) syncs at once and then every
// LOTW_SYNC_HOURS, and whenever request_sync() asks.
// Starts: start(), on the main thread after the import. Stops and joins: stop() or the
// destructor, on the owner's thread (a transfer in progress is cut short within a second).
// Blocks: only the stop; request_sync() never blocks and drops a request while a sync runs or waits.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

#include "formats/settings.h"
#include "logbook/logbook_writer.h"
#include "platform/mutex.h"
#include "platform/periodic_worker.h"
#include "uploads/http_client.h"
#include "uploads/lotw_store.h"

namespace kavrel::uploads {

constexpr const char* LOTW_DEFAULT_REPORT_URL = "https://lotw.arrl.org/lotwuser/lotwreport.adi";

// [Logging] LOTW_USERNAME, LOTW_PASSWORD, LOTW_REPORT_URL, LOTW_SYNC_HOURS (all trimmed).
struct LotwAccount {
  std::string username;  // empty: the feature is off
  std::string password;
  std::string report_url = LOTW_DEFAULT_REPORT_URL;
  std::chrono::hours interval{6};  // 0: only on request
};
// Throws std::runtime_error naming the key for a LOTW_SYNC_HOURS
// that is not a whole number from 0 to 8760; settings that cannot be read throw their error.
LotwAccount lotw_account(const formats::Settings& settings);

struct LotwSyncOptions {
  LotwAccount account;
  std::shared_ptr<const formats::Settings> settings;  // what every console line is redacted by
  std::shared_ptr<logbook::LogbookWriter> writer;     // the logbook's one writer
  std::chrono::seconds timeout{60};                   // each GET, redirects included
  std::filesystem::path temp_dir{};                   // the replies' files; empty: the system's
  std::size_t part_records = LOTW_PART_RECORDS;       // records per write transaction
  // The client of the GETs; the default trusts the system's certificates.
  std::shared_ptr<const HttpsClient> https = std::make_shared<const HttpsClient>();
};

enum class LotwSyncResult { stored, refused, cut, failed };

// The since-value of a query before any sync: everything LoTW holds. Without one LoTW answers
// only what arrived since the account's last download, wherever that was made.
constexpr const char* LOTW_FIRST_SINCE = "1900-01-01";

// One sync on the calling thread: the two GETs (the first with qso_qsorxsince, the second with
// qso_qslsince, each from the stored since-values, LOTW_FIRST_SINCE before the first sync), each
// reply kept in a temporary file (the GET's body cap bounds it), then both reports read from
// their files and stored in parts (LotwSyncStore). Prints what it did on "[LOTW] Confirmations: "
// lines, redacted: a reply without <EOH> prints "LoTW refused the login or is unavailable", one
// that does not end with <APP_LoTW_EOF> (or holds other than its APP_LoTW_NUMREC records) one
// line that it was cut short; both store nothing. The first ten unreadable records are named,
// the rest counted in one line. The outcome is kept (keep_lotw_sync_outcome). Never throws; once
// stop is requested it ends early as failed (parts stored stay, the since-values do not move).
LotwSyncResult run_lotw_sync(const LotwSyncOptions& options, std::stop_token stop = {});

class LotwConfirmations {
 public:
  explicit LotwConfirmations(LotwSyncOptions options);
  ~LotwConfirmations();  // stop()
  LotwConfirmations(const LotwConfirmations&) = delete;
  LotwConfirmations& operator=(const LotwConfirmations&) = delete;

  // Prints the start-up line ("[LOTW] Confirmations: off (no LOTW_USERNAME)" or the schedule)
  // and, with a username, starts the thread. Once, on the owner's thread.
  void start() EXCLUDES(mutex_);
  bool enabled() const { return !options_.account.username.empty(); }

  enum class Request { started, running, off };
  // started: a sync begins shortly; running: one is running or already asked for; off: no
  // username (or not started). Never blocks on a sync.
  Request request_sync() EXCLUDES(mutex_);

  // Cuts a GET in progress short (within a second), then joins the thread. Idempotent.
  void stop() EXCLUDES(mutex_);

 private:
  const LotwSyncOptions options_;
  platform::Mutex mutex_;  // start and stop against the route threads' requests
  bool started_ GUARDED_BY(mutex_) = false;
  bool stopped_ GUARDED_BY(mutex_) = false;
  // The syncs' thread, from start() to stop(); its token cuts the GET in progress.
  std::unique_ptr<platform::PeriodicWorker> worker_ GUARDED_BY(mutex_);
};

}  // namespace kavrel::uploads
