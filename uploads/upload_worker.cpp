// The upload queue, the worker thread's loop and the split of combined report/serial fields.
// The worker's thread is started by the first enqueue; stop() asks it to end and joins it, or
// says so when it does not end within the wait; the destructor joins it in any case.
#include "uploads/upload_worker.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "logbook/adif_reader.h"
#include "logbook/logbook_rows.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "sqlite/database.h"
#include "text/text.h"
#include "uploads/upload_ledger.h"

namespace kavrel::uploads {
namespace {

// The two patterns of one side (tag RST_SENT or RST_RCVD), compiled once for the process.
struct SidePatterns {
  explicit SidePatterns(const std::string& tag)
      : combined("<" + tag + R"(:(\d+)>(\d{2,3})\s+(\d+))"), field("<" + tag + R"(:\d+>[^<]+)") {}
  boost::regex combined;
  boost::regex field;
};

// Splits one side: tag is RST_SENT or RST_RCVD, serial_tag STX or SRX.
std::string split_side(const std::string& text, const std::string& tag, const std::string& serial_tag) {
  static const SidePatterns sent("RST_SENT"), received("RST_RCVD");
  const SidePatterns& patterns = tag == "RST_SENT" ? sent : received;
  const boost::regex& combined = patterns.combined;
  boost::smatch m;
  if (!boost::regex_search(text, m, combined)) return text;
  const std::string report = m[2].str();
  const std::string serial = m[3].str();
  const boost::regex& field = patterns.field;
  std::string out = boost::regex_replace(
      text, field, "<" + tag + ":" + std::to_string(report.size()) + ">" + report,
      boost::regex_constants::format_literal);
  static const boost::regex end_of_record("(</EOR>|<EOR>)");
  // The inserted text holds only tag names and digits, so "$&" is the one format escape.
  return boost::regex_replace(
      out, end_of_record,
      " <" + serial_tag + ":" + std::to_string(serial.size()) + ">" + serial + " $&");
}

// A record read back from a monthly log is at most this long (an intake body is at most 16 KiB).
constexpr std::uint64_t MAX_RECORD_BYTES = 1 << 20;

const Uploader& uploader_for(const Uploaders& uploaders, Service service) {
  switch (service) {
    case Service::lotw: return uploaders.lotw;
    case Service::eqsl: return uploaders.eqsl;
    case Service::clublog: return uploaders.clublog;
    case Service::qrz: break;
  }
  return uploaders.qrz;
}

}  // namespace

namespace {

std::uint8_t service_bits(const std::vector<Service>& services) {
  std::uint8_t bits = 0;
  for (Service service : services) bits |= static_cast<std::uint8_t>(1u << static_cast<unsigned>(service));
  return bits;
}

// The services of the bits, in the worker's order.
std::vector<Service> services_of(std::uint8_t bits) {
  std::vector<Service> services;
  for (Service service : ALL_SERVICES) {
    if (bits & (1u << static_cast<unsigned>(service))) services.push_back(service);
  }
  return services;
}

// The bytes at the place when they are still one record of this QSO; nullopt otherwise (the log
// was cut, rewritten or replaced since).
std::optional<std::string> record_at(const RecordPlace& place, const logbook::QsoIdentity& qso) {
  std::ifstream in(place.log, std::ios::binary);
  if (!in || place.size == 0 || place.size > MAX_RECORD_BYTES) return std::nullopt;
  if (place.offset > 0) {
    in.seekg(static_cast<std::streamoff>(place.offset - 1));
    if (in.get() != '\n') return std::nullopt;  // the record began a line
  }
  in.seekg(static_cast<std::streamoff>(place.offset));
  std::string bytes(static_cast<std::size_t>(place.size), '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
  // Back from the file's line ends to the record's line feeds, which must give these bytes again.
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text += bytes[i];
  }
  if (platform::native_line_ends(text) != bytes) return std::nullopt;
  const std::string_view end = "<EOR>\n";
  if (text.size() < end.size() || text.compare(text.size() - end.size(), end.size(), end) != 0 ||
      text.find('\n') != text.size() - 1 || text.find("<EOR>") != text.size() - end.size()) {
    return std::nullopt;
  }
  if (logbook::get_qso_identity(logbook::read_adi_fields(text)) != qso) return std::nullopt;
  return text;
}

std::string qso_label(const logbook::QsoIdentity& qso) {
  return qso.call + " " + qso.qso_date + " " + qso.time_on + " " + qso.band + " " + qso.mode;
}

}  // namespace

std::string record_text_for_upload(const UploadItem& item, const std::filesystem::path* db_path) {
  if (!item.adi.empty() || !item.qso) return item.adi;
  if (item.place) {
    if (std::optional<std::string> text = record_at(*item.place, *item.qso)) return std::move(*text);
  }
  if (db_path) {
    sqlite::Database db(*db_path, sqlite::kOpenReadOnly);
    const auto stored = logbook::find_qsos_by_identity(db, {*item.qso});
    if (auto it = stored.find(*item.qso); it != stored.end()) return logbook::adif_record_from_row(it->second);
  }
  throw std::runtime_error("The record of " + qso_label(*item.qso) +
                           " is neither in its monthly ADIF log nor in the logbook: not uploaded");
}

void UploadQueue::push(UploadItem item) {
  Waiting waiting;
  waiting.has_qso = item.qso.has_value();
  std::string key;
  if (item.qso) {
    for (const std::string* member : {&item.qso->call, &item.qso->qso_date, &item.qso->time_on, &item.qso->band,
                                      &item.qso->mode}) {
      key += *member;
      key += '\0';
    }
  }
  waiting.settings = std::move(item.settings);
  waiting.services = service_bits(item.services);
  waiting.recorded_skipped = service_bits(item.recorded_skipped);
  waiting.resend = item.resend;
  const bool placeable = item.qso && item.place && item.place->size <= MAX_RECORD_BYTES;
  {
    platform::MutexLock lock(mutex_);
    if (closed_) return;
    // The text of an item with a QSO and a place is read again at its turn; any other keeps its
    // own (an item without text is rebuilt from the logbook).
    if (placeable) {
      auto known = std::find(logs_.begin(), logs_.end(), item.place->log);
      if (known == logs_.end() && logs_.size() < MAX_LOGS) known = logs_.insert(logs_.end(), item.place->log);
      if (known != logs_.end()) {
        waiting.log = static_cast<std::uint16_t>(known - logs_.begin());
        waiting.offset = item.place->offset;
        waiting.size = static_cast<std::uint32_t>(item.place->size);
      }
    }
    if (waiting.log == NO_LOG) key += item.adi;
    waiting.key_size = static_cast<std::uint32_t>(key.size());
    waiting.key = std::make_unique_for_overwrite<char[]>(key.size());
    std::copy(key.begin(), key.end(), waiting.key.get());
    items_.push_back(std::move(waiting));
  }
  ready_.notify_one();
}

UploadItem UploadQueue::unpack(Waiting waiting) {
  UploadItem item;
  const std::string_view key(waiting.key.get(), waiting.key_size);
  std::size_t pos = 0;
  if (waiting.has_qso) {
    std::string members[5];
    for (std::string& member : members) {
      const std::size_t end = std::min(key.find('\0', pos), key.size());
      member = std::string(key.substr(pos, end - pos));
      pos = std::min(end + 1, key.size());
    }
    item.qso = logbook::QsoIdentity{std::move(members[0]), std::move(members[1]), std::move(members[2]),
                                    std::move(members[3]), std::move(members[4])};
  }
  item.adi = std::string(key.substr(pos));
  item.settings = std::move(waiting.settings);
  item.services = services_of(waiting.services);
  item.recorded_skipped = services_of(waiting.recorded_skipped);
  item.resend = waiting.resend;
  if (waiting.log != NO_LOG) item.place = RecordPlace{logs_[waiting.log], waiting.offset, waiting.size};
  return item;
}

std::optional<UploadItem> UploadQueue::pop() {
  platform::MutexLock lock(mutex_);
  while (!closed_ && items_.empty()) ready_.wait(mutex_);
  if (closed_) return std::nullopt;
  Waiting waiting = std::move(items_.front());
  items_.pop_front();
  UploadItem item = unpack(std::move(waiting));
  if (items_.empty()) logs_.clear();
  return item;
}

std::size_t UploadQueue::size() {
  platform::MutexLock lock(mutex_);
  return items_.size();
}

void UploadQueue::close() {
  {
    platform::MutexLock lock(mutex_);
    closed_ = true;
    items_.clear();
    logs_.clear();
  }
  ready_.notify_all();
}

void process_upload_item(const UploadItem& item, const Uploaders& uploaders,
                         const UploadLedger* upload_ledger, std::stop_token stop) {
  const bool ledger = item.qso && upload_ledger;
  const std::vector<Service> services =
      item.services.empty() ? std::vector<Service>(ALL_SERVICES.begin(), ALL_SERVICES.end()) : item.services;
  // No secret reaches the ledger: every value of [Logging] that is one is hidden first.
  auto write_outcome = [&](Service service, UploadOutcome outcome) {
    if (!ledger) return;
    try {
      if (item.settings) outcome.detail = item.settings->redact(outcome.detail, "Logging", true);
      outcome.detail = outcome_line(outcome.detail);
      upload_ledger->record_outcome(*item.qso, service, outcome);
    } catch (const std::exception& e) {
      UploadLedger::report_failure(e);
    }
  };
  // Before the request or TQSL starts: a run that ends during the upload leaves it sending.
  auto mark_sending = [&](Service service) {
    if (!ledger) return;
    try {
      upload_ledger->mark_sending(*item.qso, service);
    } catch (const std::exception& e) {
      UploadLedger::report_failure(e);
    }
  };
  auto sent_before = [&](Service service) {
    try {
      return ledger && item.resend && upload_ledger->was_sent(*item.qso, service);
    } catch (const std::exception& e) {
      UploadLedger::report_failure(e);
      return false;
    }
  };

  std::size_t next = 0;  // the service being uploaded
  std::string error;
  try {
    if (!item.settings) throw std::invalid_argument("no settings for the upload");
    std::string upload_text =
        split_rst_fields(record_text_for_upload(item, upload_ledger ? &upload_ledger->db_path() : nullptr));
    for (; next < services.size(); ++next) {
      if (stop.stop_requested()) return;  // the services not run stay queued
      const Uploader& uploader = uploader_for(uploaders, services[next]);
      if (!uploader) continue;
      if (sent_before(services[next])) {
        platform::console_out(std::string("[UPLOAD] ") + item.qso->call + " was sent to " +
                              service_name(services[next]) + " before: not sent again");
        continue;
      }
      const bool recorded_skipped = std::find(item.recorded_skipped.begin(), item.recorded_skipped.end(),
                                              services[next]) != item.recorded_skipped.end();
      if (!recorded_skipped) mark_sending(services[next]);
      UploadOutcome outcome = uploader(upload_text, *item.settings, stop);
      if (outcome.state == UploadState::unknown) return;  // cut by the stop: it stays sending
      // The skipped row of a service not configured is in the ledger since the QSO was stored.
      if (recorded_skipped && outcome.state == UploadState::skipped) continue;
      write_outcome(services[next], std::move(outcome));
    }
    return;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown error";
  }
  try {
    platform::console_out("[UPLOAD ERROR] " + error);
  } catch (...) {
  }
  for (std::size_t i = next; i < services.size(); ++i) {
    write_outcome(services[i], {UploadState::failed, i == next ? error : "not run after an error in this QSO's uploads"});
  }
}

UploadWorker::UploadWorker(Uploaders uploaders) : uploaders_(std::move(uploaders)) {}

UploadWorker::UploadWorker(Uploaders uploaders, UploadLedger ledger)
    : uploaders_(std::move(uploaders)), ledger_(std::move(ledger)) {}

UploadWorker::~UploadWorker() {
  stop();
  platform::MutexLock lock(thread_mutex_);
  if (thread_.joinable()) thread_.join();
}

void UploadWorker::start_once() {
  std::call_once(started_, [this] {
    platform::MutexLock lock(thread_mutex_);
    thread_ = std::thread([this] { run(); });
  });
}

void UploadWorker::enqueue(UploadItem item) {
  start_once();
  queue_.push(std::move(item));
}

std::size_t UploadWorker::resend(const std::vector<Service>& services, const std::set<UploadState>& states,
                                 std::shared_ptr<const formats::Settings> settings) {
  if (!ledger_) return 0;
  // Only the keys: each record is rebuilt from the logbook when its turn comes.
  std::vector<ResendItem> claimed = ledger_->claim_for_resend(services, states, false);
  if (!claimed.empty()) start_once();
  for (ResendItem& c : claimed) {
    queue_.push(UploadItem{{}, settings, std::move(c.qso), std::move(c.services), true, {}, {}});
  }
  const std::size_t count = claimed.size();
  // The claim's rows and identities are freed: their memory goes back rather than stay held.
  claimed = {};
  platform::give_back_free_memory();
  return count;
}

bool UploadWorker::stop(std::chrono::milliseconds wait) {
  queue_.close();
  stop_.request_stop();
  platform::MutexLock lock(thread_mutex_);
  if (!thread_.joinable()) return true;
  {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    platform::MutexLock ended_lock(mutex_);
    while (!ended_ && std::chrono::steady_clock::now() < deadline) ended_changed_.wait_until(mutex_, deadline);
    if (!ended_) {
      if (!said_left_) {
        said_left_ = true;
        platform::console_out("[UPLOAD] Stop: the upload in progress was left to finish on its own");
      }
      return false;
    }
  }
  thread_.join();
  return true;
}

void UploadWorker::run() {
  platform::set_thread_name("KavrelUpload");
  platform::console_out("[UPLOAD] Worker started");
  const std::stop_token stop = stop_.get_token();
  while (std::optional<UploadItem> item = queue_.pop()) {
    process_upload_item(*item, uploaders_, ledger_ ? &*ledger_ : nullptr, stop);
  }
  platform::MutexLock lock(mutex_);
  ended_ = true;
  ended_changed_.notify_all();
}

std::string split_rst_fields(const std::string& adif_text) {
  std::string text = split_side(adif_text, "RST_SENT", "STX");
  return split_side(text, "RST_RCVD", "SRX");
}

}  // namespace kavrel::uploads
