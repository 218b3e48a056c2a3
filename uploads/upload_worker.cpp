// The upload queue, the worker thread's loop and the split of combined report/serial fields.
// The worker's thread is started by the first enqueue and joined by stop() or the destructor.
#include "uploads/upload_worker.h"

#include <boost/regex.hpp>

#include <stdexcept>
#include <thread>

#include "platform/console.h"
#include "platform/platform.h"
#include "uploads/clublog.h"
#include "uploads/eqsl.h"
#include "uploads/lotw.h"

namespace kavrel::uploads {
using namespace kavrel::platform;
using namespace kavrel::formats;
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

Uploaders default_uploaders(const std::filesystem::path& log_dir) {
  return {[log_dir](const std::string& adif, const Settings& s) { upload_to_lotw(adif, s, log_dir); },
          [log_dir](const std::string& adif, const Settings& s) { upload_to_eqsl(adif, s, log_dir); },
          [log_dir](const std::string& adif, const Settings& s) { upload_to_clublog(adif, s, log_dir); }};
}

void process_upload_item(const UploadItem& item, const Uploaders& uploaders) {
  try {
    if (!item.settings) throw std::invalid_argument("no settings for the upload");
    std::string upload_text = split_rst_fields(item.adi);
    for (const Uploader* uploader : {&uploaders.lotw, &uploaders.eqsl, &uploaders.clublog}) {
      if (*uploader) (*uploader)(upload_text, *item.settings);
    }
  } catch (const std::exception& e) {
    try {
      console_out(std::string("[UPLOAD ERROR] ") + e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      console_out("[UPLOAD ERROR] unknown error");
    } catch (...) {
    }
  }
}

UploadWorker::UploadWorker(Uploaders uploaders) : uploaders_(std::move(uploaders)) {}

UploadWorker::~UploadWorker() { stop(); }

void UploadWorker::enqueue(std::string adi, std::shared_ptr<const Settings> settings) {
  std::call_once(started_, [this] {
    std::lock_guard lock(thread_mutex_);
    thread_ = std::thread([this] { run(); });
  });
  queue_.push(UploadItem{std::move(adi), std::move(settings)});
}

void UploadWorker::stop() {
  queue_.close();
  std::lock_guard lock(thread_mutex_);
  if (thread_.joinable()) thread_.join();
}

void UploadWorker::run() {
  platform::set_thread_name("KavrelUpload");
  console_out("[UPLOAD] Worker started");
  while (std::optional<UploadItem> item = queue_.pop()) process_upload_item(*item, uploaders_);
}

std::string split_rst_fields(const std::string& adif_text) {
  std::string text = split_side(adif_text, "RST_SENT", "STX");
  return split_side(text, "RST_RCVD", "SRX");
}

}  // namespace kavrel::uploads
