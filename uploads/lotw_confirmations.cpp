// The LoTW sync: the two report queries, the refused-login rule, the redaction of every line,
// and the thread that runs syncs on schedule and on request.
#include "uploads/lotw_confirmations.h"

#include <charconv>
#include <optional>
#include <stdexcept>

#include "platform/console.h"
#include "text/text.h"
#include "uploads/http_client.h"
#include "uploads/lotw_report.h"
#include "uploads/lotw_store.h"

namespace kavrel::uploads {
namespace {
constexpr const char* SECTION = "Logging";
constexpr const char* TAG = "[LOTW] Confirmations: ";

// Text without the account's secrets: the settings' redaction, and the password as a URL
// carries it (percent-encoded), should a library quote the URL.
std::string redacted(const LotwSyncOptions& options, std::string text) {
  const std::string& password = options.account.password;
  if (!password.empty()) {
    for (const std::string& form : {url_query({{"", password}}).substr(1), password}) {
      for (std::size_t at; !form.empty() && (at = text.find(form)) != std::string::npos;) {
        text.replace(at, form.size(), "[REDACTED]");
      }
    }
  }
  return options.settings ? options.settings->redact(std::move(text), SECTION, true) : text;
}

void say(const LotwSyncOptions& options, const std::string& message) {
  platform::console_out(redacted(options, TAG + message));
}

std::string query_url(const LotwSyncOptions& options, bool confirmations, const std::string& since) {
  std::vector<std::pair<std::string, std::string>> parameters = {
      {"login", options.account.username}, {"password", options.account.password},
      {"qso_query", "1"},                  {"qso_qsl", confirmations ? "yes" : "no"},
      {"qso_qsldetail", "yes"},            {"qso_mydetail", "yes"},
      {"qso_withown", "yes"}};
  if (!since.empty()) parameters.emplace_back(confirmations ? "qso_qslsince" : "qso_qsorxsince", since);
  const std::string& base = options.account.report_url;
  return base + (base.find('?') == std::string::npos ? "?" : "&") + url_query(parameters);
}

// The report of one query; nullopt (after the refused line) when the reply holds no <EOH>
// (LoTW answers a wrong login with an HTML page and status 200).
// Throws HttpError for a failed exchange or a status other than 200.
std::optional<LotwReport> fetch(const LotwSyncOptions& options, bool confirmations, const std::string& since,
                                const std::stop_token& stop) {
  GetOptions get;
  get.timeout = options.timeout;
  get.stop = stop;
  const GetReply reply = options.https->get(query_url(options, confirmations, since), get);
  if (reply.status != 200) throw HttpError("HTTP " + std::to_string(reply.status));
  std::optional<LotwReport> report = parse_lotw_report(reply.body);
  if (!report) {
    say(options, "LoTW refused the login or is unavailable");
    return std::nullopt;
  }
  for (const std::string& line : report->skipped) say(options, "skipped " + line);
  return report;
}

}  // namespace

LotwAccount lotw_account(const formats::Settings& settings) {
  LotwAccount account;
  account.username = text::trim(settings.get(SECTION, "LOTW_USERNAME", ""));
  account.password = settings.get(SECTION, "LOTW_PASSWORD", "");
  const std::string url = text::trim(settings.get(SECTION, "LOTW_REPORT_URL", ""));
  if (!url.empty()) account.report_url = url;
  const std::string hours = text::trim(settings.get(SECTION, "LOTW_SYNC_HOURS", "6"));
  int value = -1;
  auto [end, ec] = std::from_chars(hours.data(), hours.data() + hours.size(), value);
  if (hours.empty() || ec != std::errc() || end != hours.data() + hours.size() || value < 0 || value > 8760) {
    throw std::runtime_error("LOTW_SYNC_HOURS: a whole number of hours from 0 to 8760, not \"" + hours + "\"");
  }
  account.interval = std::chrono::hours(value);
  return account;
}

LotwSyncResult run_lotw_sync(const LotwSyncOptions& options, std::stop_token stop) {
  try {
    const LotwSince since = read_lotw_since(options.writer->db_path());
    const std::optional<LotwReport> accepted = fetch(options, false, since.last_qsorx, stop);
    if (!accepted) return LotwSyncResult::refused;
    const std::optional<LotwReport> confirmed = fetch(options, true, since.last_qsl, stop);
    if (!confirmed) return LotwSyncResult::refused;
    const LotwStoreResult stored = store_lotw_sync(*options.writer, *accepted, *confirmed);
    say(options, std::to_string(stored.records) + " record(s) received, " + std::to_string(stored.confirmed) +
                     " confirmed, " + std::to_string(stored.matched) + " matched to the logbook, " +
                     std::to_string(stored.changed) + " row(s) changed");
    return LotwSyncResult::stored;
  } catch (const std::exception& e) {
    try {
      say(options, std::string("sync failed, nothing stored: ") + e.what());
    } catch (...) {
    }
    return LotwSyncResult::failed;
  }
}

LotwConfirmations::LotwConfirmations(LotwSyncOptions options) : options_(std::move(options)) {}

LotwConfirmations::~LotwConfirmations() { stop(); }

void LotwConfirmations::start() {
  if (!enabled()) {
    platform::console_out(std::string(TAG) + "off (no LOTW_USERNAME)");
    return;
  }
  const auto hours = options_.account.interval.count();
  say(options_, "on for " + options_.account.username +
                    (hours > 0 ? ", at start-up and every " + std::to_string(hours) + " hour(s)" : ", on request only"));
  std::lock_guard lock(mutex_);
  if (started_) return;
  started_ = true;
  requested_ = hours > 0;  // the first sync right after the import
  thread_ = std::thread([this] { run(); });
}

LotwConfirmations::Request LotwConfirmations::request_sync() {
  std::lock_guard lock(mutex_);
  if (!started_ || stopping_.stop_requested()) return Request::off;
  if (running_ || requested_) return Request::running;
  requested_ = true;
  wake_.notify_all();
  return Request::started;
}

void LotwConfirmations::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_.request_stop();
    wake_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void LotwConfirmations::run() {
  const auto interval = options_.account.interval;
  std::unique_lock lock(mutex_);
  auto next = std::chrono::steady_clock::now() + interval;
  while (true) {
    if (interval.count() > 0) {
      wake_.wait_until(lock, next, [this] { return stopping_.stop_requested() || requested_; });
      if (std::chrono::steady_clock::now() >= next) requested_ = true;
    } else {
      wake_.wait(lock, [this] { return stopping_.stop_requested() || requested_; });
    }
    if (stopping_.stop_requested()) return;
    if (!requested_) continue;
    requested_ = false;
    running_ = true;
    lock.unlock();
    run_lotw_sync(options_, stopping_.get_token());
    lock.lock();
    running_ = false;
    next = std::chrono::steady_clock::now() + interval;
  }
}

}  // namespace kavrel::uploads
