// The LoTW sync: the two report queries, the refused-login rule, the redaction of every line,
// and the thread that runs syncs on schedule and on request.
#include "uploads/lotw_confirmations.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "formats/date_time.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/temporary_file.h"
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
  parameters.emplace_back(confirmations ? "qso_qslsince" : "qso_qsorxsince", since.empty() ? LOTW_FIRST_SINCE : since);
  const std::string& base = options.account.report_url;
  return base + (base.find('?') == std::string::npos ? "?" : "&") + url_query(parameters);
}

// Unreadable records named on the console per sync; the rest are counted.
constexpr std::size_t NAMED_SKIPPED = 10;

// A reply's file in the temporary directory, removed with the object.
using ReplyFile = platform::TemporaryFile;
ReplyFile reply_file(const std::filesystem::path& dir) { return ReplyFile::create("kavrel_lotw_", ".adi", "", dir); }

std::ifstream open_reply(const ReplyFile& file) {
  std::ifstream in(file.path(), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the reply kept in " + file.path().string());
  return in;
}

// What a reply in its file is. Why a cut reply is not whole goes into why.
enum class ReplyShape { whole, refused, cut };
ReplyShape shape_of(const ReplyFile& file, const std::stop_token& stop, std::string& why) {
  std::ifstream in = open_reply(file);
  LotwReportReader reader(in);
  if (!reader.has_header()) return ReplyShape::refused;
  while (const auto number = reader.next_unread()) {
    if (*number % 65536 == 0 && stop.stop_requested()) throw std::runtime_error("Stopped");
  }
  if (reader.whole()) return ReplyShape::whole;
  why = !reader.eof_mark() ? std::string("no <APP_LoTW_EOF> at its end")
                           : "APP_LoTW_NUMREC " + std::to_string(*reader.numrec()) + " but " +
                                 std::to_string(reader.count()) + " record(s)";
  return ReplyShape::cut;
}

// One query's reply into file, and what it is. Throws HttpError for a failed exchange or a
// status other than 200.
ReplyShape fetch(const LotwSyncOptions& options, bool confirmations, const std::string& since, const ReplyFile& file,
                 const std::stop_token& stop, std::string& why) {
  GetOptions get;
  get.timeout = options.timeout;
  get.stop = stop;
  get.body_file = file.path();
  const GetReply reply = options.https->get(query_url(options, confirmations, since), get);
  if (reply.status != 200) throw HttpError("HTTP " + std::to_string(reply.status));
  return shape_of(file, stop, why);
}

// A moment as "YYYY-MM-DDTHH:MM:SSZ", in UTC whatever the process's zone.
std::string utc_text(std::chrono::system_clock::time_point when) {
  return formats::iso_date_time(std::chrono::floor<std::chrono::seconds>(when)) + "Z";
}

struct Ended {
  LotwSyncResult result;
  std::string message;  // the console line without its tag
};

Ended sync_once(const LotwSyncOptions& options, const std::stop_token& stop) {
  std::optional<LotwSyncStore> store;
  try {
    const LotwSince since = read_lotw_since(options.writer->db_path());
    const ReplyFile accepted = reply_file(options.temp_dir), confirmed = reply_file(options.temp_dir);
    for (const auto& [file, confirmations] : {std::pair{&accepted, false}, std::pair{&confirmed, true}}) {
      std::string why;
      const ReplyShape shape = fetch(options, confirmations, confirmations ? since.last_qsl : since.last_qsorx, *file, stop, why);
      if (shape == ReplyShape::refused) return {LotwSyncResult::refused, "LoTW refused the login or is unavailable"};
      if (shape == ReplyShape::cut) {
        return {LotwSyncResult::cut, "LoTW's reply was cut short (" + why + "): nothing stored, the next sync asks again"};
      }
    }
    store.emplace(*options.writer, options.part_records, stop);
    std::size_t skipped = 0;
    std::string last_qsorx, last_qsl;
    for (const auto& [file, confirmations] : {std::pair{&accepted, false}, std::pair{&confirmed, true}}) {
      std::ifstream in = open_reply(*file);
      LotwReportReader reader(in);
      (confirmations ? last_qsl : last_qsorx) = confirmations ? reader.last_qsl() : reader.last_qsorx();
      while (auto next = reader.next()) {
        if (auto* reason = std::get_if<std::string>(&*next)) {
          if (++skipped <= NAMED_SKIPPED) say(options, "skipped " + *reason);
          continue;
        }
        if (stop.stop_requested()) throw std::runtime_error("Stopped");
        store->add(std::move(std::get<LotwRecord>(*next)));
      }
    }
    if (skipped > NAMED_SKIPPED) say(options, "skipped " + std::to_string(skipped - NAMED_SKIPPED) + " more unreadable record(s)");
    const LotwStoreResult stored = store->finish(last_qsorx, last_qsl);
    return {LotwSyncResult::stored, std::to_string(stored.records) + " record(s) received, " + std::to_string(stored.confirmed) +
                                        " confirmed, " + std::to_string(stored.matched) + " matched to the logbook, " +
                                        std::to_string(stored.changed) + " row(s) changed"};
  } catch (const std::exception& e) {
    if (store && store->committed() > 0) {
      return {LotwSyncResult::failed, "sync failed after " + std::to_string(store->committed()) +
                                          " record(s) stored, the next sync asks again: " + e.what()};
    }
    return {LotwSyncResult::failed, std::string("sync failed, nothing stored: ") + e.what()};
  }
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
  const Ended ended = sync_once(options, stop);
  static constexpr const char* OUTCOMES[] = {"ok", "refused", "cut", "failed"};
  try {
    say(options, ended.message);
    keep_lotw_sync_outcome(*options.writer, {utc_text(std::chrono::system_clock::now()),
                                             OUTCOMES[static_cast<int>(ended.result)], redacted(options, ended.message)});
  } catch (const std::exception& e) {
    try {
      say(options, std::string("the sync's outcome could not be kept: ") + e.what());
    } catch (...) {
    }
  } catch (...) {
  }
  return ended.result;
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
  platform::MutexLock lock(mutex_);
  if (started_ || stopped_) return;
  started_ = true;
  // The first sync right after the import.
  worker_ = std::make_unique<platform::PeriodicWorker>(
      platform::PeriodicWorker::Options{.interval = options_.account.interval, .run_at_start = hours > 0},
      [this](std::stop_token stop) {
        run_lotw_sync(options_, stop);
        platform::give_back_free_memory();  // what the sync's reading and matching freed
      });
}

LotwConfirmations::Request LotwConfirmations::request_sync() {
  platform::MutexLock lock(mutex_);
  if (!worker_) return Request::off;
  switch (worker_->request_run()) {
    case platform::PeriodicWorker::Request::started: return Request::started;
    case platform::PeriodicWorker::Request::running: return Request::running;
    case platform::PeriodicWorker::Request::stopped: break;
  }
  return Request::off;
}

void LotwConfirmations::stop() {
  std::unique_ptr<platform::PeriodicWorker> worker;
  {
    platform::MutexLock lock(mutex_);
    stopped_ = true;
    worker = std::move(worker_);
  }
  worker.reset();  // cuts the sync in progress short and joins the thread
}

}  // namespace kavrel::uploads
