// The upload queue, the worker thread's loop and the split of combined report/serial fields.
// The worker's thread is started by the first enqueue; stop() or the destructor asks it to end
// and joins it, or leaves it (saying so) when it does not end within the wait.
#include "uploads/upload_worker.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "platform/console.h"
#include "platform/platform.h"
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

const Uploader& uploader_for(const Uploaders& uploaders, Service service) {
  switch (service) {
    case Service::lotw: return uploaders.lotw;
    case Service::eqsl: return uploaders.eqsl;
    case Service::clublog: break;
  }
  return uploaders.clublog;
}

}  // namespace

void UploadQueue::push(UploadItem item) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    items_.push_back(std::move(item));
  }
  ready_.notify_one();
}

std::optional<UploadItem> UploadQueue::pop() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return closed_ || !items_.empty(); });
  if (closed_) return std::nullopt;
  UploadItem item = std::move(items_.front());
  items_.pop_front();
  return item;
}

void UploadQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    items_.clear();
  }
  ready_.notify_all();
}

void process_upload_item(const UploadItem& item, const Uploaders& uploaders,
                         logbook::LogbookWriter* ledger_writer, std::stop_token stop) {
  const bool ledger = item.qso && ledger_writer;
  const std::vector<Service> services =
      item.services.empty() ? std::vector<Service>(ALL_SERVICES.begin(), ALL_SERVICES.end()) : item.services;
  // No secret reaches the ledger: every value of [Logging] that is one is hidden first.
  auto write_outcome = [&](Service service, UploadOutcome outcome) {
    if (!ledger) return;
    try {
      if (item.settings) outcome.detail = item.settings->redact(outcome.detail, "Logging", true);
      outcome.detail = outcome_line(outcome.detail);
      ledger_record_outcome(*ledger_writer, *item.qso, service, outcome);
    } catch (const std::exception& e) {
      report_ledger_failure(e);
    }
  };
  // Before the request or TQSL starts: a run that ends during the upload leaves it sending.
  auto mark_sending = [&](Service service) {
    if (!ledger) return;
    try {
      ledger_mark_sending(*ledger_writer, *item.qso, service);
    } catch (const std::exception& e) {
      report_ledger_failure(e);
    }
  };
  auto sent_before = [&](Service service) {
    try {
      return ledger && item.resend && ledger_was_sent(ledger_writer->db_path(), *item.qso, service);
    } catch (const std::exception& e) {
      report_ledger_failure(e);
      return false;
    }
  };

  std::size_t next = 0;  // the service being uploaded
  std::string error;
  try {
    if (!item.settings) throw std::invalid_argument("no settings for the upload");
    std::string upload_text = split_rst_fields(item.adi);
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

UploadWorker::UploadWorker(Uploaders uploaders) : UploadWorker(std::move(uploaders), nullptr) {}

UploadWorker::UploadWorker(Uploaders uploaders, std::shared_ptr<logbook::LogbookWriter> ledger)
    : shared_(std::make_shared<Shared>()) {
  shared_->uploaders = std::move(uploaders);
  shared_->ledger = std::move(ledger);
}

UploadWorker::~UploadWorker() { stop(); }

void UploadWorker::start_once() {
  std::call_once(started_, [this] {
    std::lock_guard lock(thread_mutex_);
    thread_ = std::thread([shared = shared_] { run(shared); });
  });
}

void UploadWorker::enqueue(UploadItem item) {
  start_once();
  shared_->queue.push(std::move(item));
}

std::size_t UploadWorker::resend(const std::vector<Service>& services, const std::set<UploadState>& states,
                                 std::shared_ptr<const formats::Settings> settings) {
  if (!shared_->ledger) return 0;
  std::vector<ResendItem> claimed = claim_for_resend(*shared_->ledger, services, states);
  if (!claimed.empty()) start_once();
  for (ResendItem& c : claimed) {
    shared_->queue.push(UploadItem{std::move(c.adi), settings, std::move(c.qso), std::move(c.services), true, {}});
  }
  return claimed.size();
}

void UploadWorker::stop(std::chrono::milliseconds wait) {
  shared_->queue.close();
  shared_->stop.request_stop();
  std::lock_guard lock(thread_mutex_);
  if (!thread_.joinable()) return;
  bool ended = false;
  {
    std::unique_lock ended_lock(shared_->mutex);
    ended = shared_->ended_changed.wait_for(ended_lock, wait, [this] { return shared_->ended; });
  }
  if (ended) {
    thread_.join();
    return;
  }
  // The thread holds its own share of what it uses; the process may end under it.
  thread_.detach();
  platform::console_out("[UPLOAD] Stop: the upload in progress was left to finish on its own");
}

void UploadWorker::run(const std::shared_ptr<Shared>& shared) {
  platform::set_thread_name("KavrelUpload");
  platform::console_out("[UPLOAD] Worker started");
  const std::stop_token stop = shared->stop.get_token();
  while (std::optional<UploadItem> item = shared->queue.pop()) {
    process_upload_item(*item, shared->uploaders, shared->ledger.get(), stop);
  }
  std::lock_guard lock(shared->mutex);
  shared->ended = true;
  shared->ended_changed.notify_all();
}

std::string split_rst_fields(const std::string& adif_text) {
  std::string text = split_side(adif_text, "RST_SENT", "STX");
  return split_side(text, "RST_RCVD", "SRX");
}

}  // namespace kavrel::uploads
