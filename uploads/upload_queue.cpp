// The upload queue, the one-time start of its worker thread, the worker loop and the split of
// combined report/serial fields. The queue and the worker's state are created once and never
// destroyed, so the worker (abandoned at process exit) never outlives what it uses.
#include "uploads/upload_queue.h"

#include <boost/regex.hpp>

#include <stdexcept>
#include <thread>

#include "platform/platform.h"
#include "server/console.h"
#include "uploads/clublog.h"
#include "uploads/eqsl.h"
#include "uploads/lotw.h"

namespace kavrel {
namespace {

struct WorkerState {
  UploadQueue queue;
  std::mutex uploaders_mutex;
  Uploaders uploaders = default_uploaders();
  std::once_flag started;
  std::thread thread;   // never joined: the process ends without waiting for uploads
};

WorkerState& _worker_state() {
  static auto* state = new WorkerState;
  return *state;
}

UploadQueue& _upload_queue() { return _worker_state().queue; }

[[noreturn]] void _upload_worker() {
  platform::set_thread_name("KavrelUpload");
  console_out("[UPLOAD] Worker started");
  WorkerState& state = _worker_state();
  for (;;) {
    UploadItem item = state.queue.pop();
    Uploaders uploaders;
    {
      std::lock_guard lock(state.uploaders_mutex);
      uploaders = state.uploaders;
    }
    process_upload_item(item, uploaders);
  }
}

// Splits one side: tag is RST_SENT or RST_RCVD, serial_tag STX or SRX.
std::string split_side(const std::string& text, const std::string& tag, const std::string& serial_tag) {
  const boost::regex combined("<" + tag + R"(:(\d+)>(\d{2,3})\s+(\d+))");
  boost::smatch m;
  if (!boost::regex_search(text, m, combined)) return text;
  const std::string report = m[2].str();
  const std::string serial = m[3].str();
  const boost::regex field("<" + tag + R"(:\d+>[^<]+)");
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
    items_.push_back(std::move(item));
  }
  ready_.notify_one();
}

UploadItem UploadQueue::pop() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return !items_.empty(); });
  UploadItem item = std::move(items_.front());
  items_.pop_front();
  return item;
}

Uploaders default_uploaders() { return {upload_to_lotw, upload_to_eqsl, upload_to_clublog}; }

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

void start_upload_worker() {
  WorkerState& state = _worker_state();
  std::call_once(state.started, [&state] { state.thread = std::thread(_upload_worker); });
}

void enqueue_upload(std::string adi, std::shared_ptr<const Settings> settings) {
  start_upload_worker();
  _upload_queue().push(UploadItem{std::move(adi), std::move(settings)});
}

std::string split_rst_fields(const std::string& adif_text) {
  std::string text = split_side(adif_text, "RST_SENT", "STX");
  return split_side(text, "RST_RCVD", "SRX");
}

void set_uploaders_for_testing(Uploaders uploaders) {
  WorkerState& state = _worker_state();
  std::lock_guard lock(state.uploaders_mutex);
  state.uploaders = std::move(uploaders);
}

}  // namespace kavrel
