// The upload queue and its one background worker thread. The log server owns one UploadWorker:
// request threads call enqueue (never blocks); only the worker thread takes items off and runs
// the uploaders (LoTW, eQSL, Club Log), one QSO at a time, in queue order.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "formats/settings.h"
#include "logbook/logbook_db.h"
#include "uploads/upload_outcome.h"

namespace kavrel::uploads {

// Splits combined report/serial fields (<RST_SENT:6>59 001) into the report and STX/SRX fields.
std::string split_rst_fields(const std::string& adif_text);

// One queued QSO: its record text and the Settings it was logged with (kept alive by the item).
struct UploadItem {
  std::string adi;
  std::shared_ptr<const formats::Settings> settings;
  std::optional<logbook::QsoIdentity> qso;  // set when the upload ledger follows the item
  std::vector<Service> services;            // empty: all three; a re-send names its own
  bool resend = false;                      // skip a service the ledger shows as sent before
};

// Unbounded first-in-first-out queue: any number of producers, one consumer.
class UploadQueue {
 public:
  // Never blocks. After close() the item is dropped.
  void push(UploadItem item);
  // Waits while the queue is empty and open; nullopt once it is closed.
  std::optional<UploadItem> pop();
  // Drops every waiting item and wakes the consumer; later pushes are dropped too.
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<UploadItem> items_;
  bool closed_ = false;
};

using Uploader =
    std::function<UploadOutcome(const std::string& adif_data, const formats::Settings& settings)>;

// The uploaders run for each QSO, in this order.
struct Uploaders {
  Uploader lotw;
  Uploader eqsl;
  Uploader clublog;
};
// upload_to_lotw, upload_to_eqsl, upload_to_clublog, writing their upload logs into log_dir.
Uploaders default_uploaders(const std::filesystem::path& log_dir);

// The worker's step for one item: split, then the item's uploaders in order. An error that
// escapes is printed as "[UPLOAD ERROR] " + its description and skips the rest of the item;
// process never throws. With a ledger (the logbook's writer) and an item that names its QSO,
// each outcome is written to the ledger after the uploader's own log lines, redacted and cut to
// one line; an error that escaped marks that service and the ones not run failed. A ledger
// write that fails is printed and the uploads go on.
void process_upload_item(const UploadItem& item, const Uploaders& uploaders,
                         logbook::LogbookWriter* ledger = nullptr);

class UploadWorker {
 public:
  explicit UploadWorker(Uploaders uploaders);
  // The same, keeping the upload ledger in the satellite logbook, written through its writer.
  UploadWorker(Uploaders uploaders, std::shared_ptr<logbook::LogbookWriter> ledger);
  // stop(): what is still queued is dropped, an upload in progress runs to its end (bounded by
  // TQSL's time-out and the HTTP time-outs), then the thread is joined.
  ~UploadWorker();
  UploadWorker(const UploadWorker&) = delete;
  UploadWorker& operator=(const UploadWorker&) = delete;

  // Starts the worker thread on the first call (it prints "[UPLOAD] Worker started"), then
  // queues the record text exactly as it was appended to the monthly ADIF log. Any thread;
  // never blocks on uploads. With a ledger, the QSO's three rows become queued first (a failed
  // write is printed; the upload is queued all the same), unless ledger_marked: the caller marked
  // them already, in the transaction that stored the QSO (ledger_mark_queued_in).
  void enqueue(std::string adi, std::shared_ptr<const formats::Settings> settings, bool ledger_marked = false);

  // The worker keeps the upload ledger.
  bool keeps_ledger() const { return ledger_ != nullptr; }

  // Queues again the QSOs whose rows of these services are in one of these states and were
  // never sent (claim_for_resend), each with its record rebuilt from the logbook; returns how
  // many QSOs were queued. Throws the ledger's failures (nothing is queued then). Any thread.
  std::size_t resend(const std::vector<Service>& services, const std::set<UploadState>& states,
                     std::shared_ptr<const formats::Settings> settings);

  // Drops the waiting items and joins the thread. Called by the owner's thread; idempotent.
  void stop();

 private:
  void run();
  void start_once();

  const Uploaders uploaders_;
  const std::shared_ptr<logbook::LogbookWriter> ledger_;  // null: no ledger
  UploadQueue queue_;
  std::once_flag started_;
  std::mutex thread_mutex_;  // guards thread_ between enqueue's start and stop's join
  std::thread thread_;
};

}  // namespace kavrel::uploads
