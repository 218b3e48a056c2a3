// The process-wide upload queue and its single background worker. Request threads call
// enqueue_upload; only the worker takes items off and runs the uploaders (LoTW, eQSL, Club Log).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "server/settings.h"

namespace kavrel {

// Starts the worker on first use (once per process), then queues the record text exactly as it
// was appended to the monthly ADIF log. Never blocks on uploads.
void enqueue_upload(std::string adi, std::shared_ptr<const Settings> settings);

// Starts the worker thread unless it runs already; safe to call from many threads at once.
void start_upload_worker();

// Splits combined report/serial fields (<RST_SENT:6>59 001) into the report and STX/SRX fields.
std::string split_rst_fields(const std::string& adif_text);

// One queued QSO: its record text and the Settings it was logged with (kept alive by the item).
struct UploadItem {
  std::string adi;
  std::shared_ptr<const Settings> settings;
};

// Unbounded first-in-first-out queue: any number of producers, one consumer.
class UploadQueue {
 public:
  void push(UploadItem item);
  UploadItem pop();   // waits while the queue is empty

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<UploadItem> items_;
};

using Uploader = std::function<void(const std::string& adif_data, const Settings& settings)>;

// The uploaders run for each QSO, in this order.
struct Uploaders {
  Uploader lotw;
  Uploader eqsl;
  Uploader clublog;
};
Uploaders default_uploaders();   // upload_to_lotw, upload_to_eqsl, upload_to_clublog

// The worker's step for one item: split, then the three uploaders in order. An error that
// escapes is printed as "[UPLOAD ERROR] " + its description and skips the rest of the item;
// process never throws.
void process_upload_item(const UploadItem& item, const Uploaders& uploaders);

// Replaces the uploaders that the process-wide worker runs (tests only; call before
// enqueue_upload or between items).
void set_uploaders_for_testing(Uploaders uploaders);

}  // namespace kavrel
