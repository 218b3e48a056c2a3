// The upload queue and its one background worker thread. The log server owns one UploadWorker:
// route threads call enqueue; only the worker thread takes items off and runs the uploaders
// (LoTW, eQSL, Club Log, QRZ), one QSO at a time, in queue order.
// Starts: the first enqueue or resend, on any thread. Stops and joins: stop() on the owner's
// thread (a bounded wait; a thread that outlasts it is joined by the destructor, or the process
// ends under it: main). Blocks: enqueue never; stop() up to its wait; queued items are dropped at the stop.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "formats/settings.h"
#include "logbook/logbook_writer.h"
#include "platform/mutex.h"
#include "uploads/upload_ledger.h"
#include "uploads/upload_outcome.h"

namespace kavrel::uploads {

// Splits combined report/serial fields (<RST_SENT:6>59 001) into the report and STX/SRX fields.
std::string split_rst_fields(const std::string& adif_text);

// Where a recorded QSO's text stands in its monthly ADIF log: the record's bytes as appended
// (native line ends), read again when its turn comes.
struct RecordPlace {
  std::filesystem::path log;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// One queued QSO: its record text and the Settings it was logged with (kept alive by the item).
// The queue keeps no text for an item that names its QSO: the text is read again when its turn
// comes (record_text_for_upload), from the monthly log at `place` or, without one, rebuilt from
// the logbook's row (a re-send).
struct UploadItem {
  std::string adi;
  std::shared_ptr<const formats::Settings> settings;
  std::optional<logbook::QsoIdentity> qso;  // set when the upload ledger follows the item
  std::vector<Service> services;            // empty: all four; a re-send names its own
  bool resend = false;                      // skip a service the ledger shows as sent before
  // Services whose ledger row was written skipped with the QSO (UploadLedger::mark_recorded_in): their
  // uploader still runs (its log lines), and the row is written again only when the uploader
  // comes to something else.
  std::vector<Service> recorded_skipped;
  std::optional<RecordPlace> place;  // set by the recorder: where adi was appended
};

// The text to upload for an item: adi when it holds one; else the bytes at its place in the
// monthly log when they are still its record (one record of its QSO, "<EOR>" and a line feed);
// else the logbook's row of its QSO, rebuilt as the writer writes it (adif_record_from_row), read
// on a connection of its own to db_path. Throws std::runtime_error when none of them has it.
std::string record_text_for_upload(const UploadItem& item, const std::filesystem::path* db_path);

// Unbounded first-in-first-out queue: any number of producers, one consumer. It keeps per item
// only the QSO's identity, its services and flags, and a place in a monthly log (each log's name
// kept once): the text of an item that names its QSO is dropped when it
// is pushed and read again by record_text_for_upload; an item without a QSO keeps its text.
class UploadQueue {
 public:
  // Never blocks. After close() the item is dropped.
  void push(UploadItem item) EXCLUDES(mutex_);
  // Waits while the queue is empty and open; nullopt once it is closed.
  std::optional<UploadItem> pop() EXCLUDES(mutex_);
  // Drops every waiting item and wakes the consumer; later pushes are dropped too.
  void close() EXCLUDES(mutex_);
  // How many items wait.
  std::size_t size() EXCLUDES(mutex_);

 private:
  // One waiting item, packed: key holds the identity's five members, each ended by a NUL, when
  // the item names its QSO, then the kept text (none for an item read again at its turn).
  struct Waiting {
    std::unique_ptr<char[]> key;
    std::shared_ptr<const formats::Settings> settings;
    std::uint64_t offset = 0;
    std::uint32_t key_size = 0;
    std::uint32_t size = 0;
    std::uint16_t log = NO_LOG;  // index into logs_
    std::uint8_t services = 0;   // bit 1 << Service; 0: all four
    std::uint8_t recorded_skipped = 0;
    bool has_qso = false;
    bool resend = false;
  };
  static constexpr std::uint16_t NO_LOG = 0xffff;
  static constexpr std::size_t MAX_LOGS = 64;  // beyond: an item keeps its text
  UploadItem unpack(Waiting waiting) REQUIRES(mutex_);

  platform::Mutex mutex_;
  platform::CondVar ready_;
  std::deque<Waiting> items_ GUARDED_BY(mutex_);
  // The monthly logs the waiting items name; emptied with the queue.
  std::vector<std::filesystem::path> logs_ GUARDED_BY(mutex_);
  bool closed_ GUARDED_BY(mutex_) = false;
};

// An uploader ends soon after stop is requested (a TQSL run is left to finish on its own, an HTTP
// request is cut) and then returns unknown: the upload may have arrived.
using Uploader = std::function<UploadOutcome(const std::string& adif_data, const formats::Settings& settings,
                                             std::stop_token stop)>;

// The uploaders run for each QSO, in this order.
struct Uploaders {
  Uploader lotw;
  Uploader eqsl;
  Uploader clublog;
  Uploader qrz = {};  // empty: QRZ is not run
};

// The worker's step for one item: split, then the item's uploaders in order. An error that
// escapes is printed as "[UPLOAD ERROR] " + its description and skips the rest of the item;
// process never throws. With a ledger (UploadLedger) and an item that names its QSO,
// each service is marked sending before its uploader starts, and its outcome is written to the
// ledger after the uploader's own log lines, redacted and cut to one line (a service recorded
// skipped with the QSO is neither marked nor written again when it is skipped); an error that escaped
// marks that service and the ones not run failed. A ledger write that fails is printed and the
// uploads go on. Once stop is requested no further uploader starts (their rows stay queued), and
// an upload cut by it (outcome unknown) stays sending: the next start marks it unknown.
void process_upload_item(const UploadItem& item, const Uploaders& uploaders,
                         const UploadLedger* ledger = nullptr, std::stop_token stop = {});

// How long stop() waits for the worker's thread by default: the upload in progress ends within
// about a second of the stop request; only an uploader that ignores it is left running.
inline constexpr std::chrono::milliseconds UPLOAD_STOP_WAIT{3000};

class UploadWorker {
 public:
  explicit UploadWorker(Uploaders uploaders);
  // The same, keeping the upload ledger in the satellite logbook, written through its writer,
  // which outlives the worker.
  UploadWorker(Uploaders uploaders, UploadLedger ledger);
  // stop() with its default wait, then joins a thread that outlasted it, however long its
  // upload takes (an owner that cannot wait ends the process before: main does).
  ~UploadWorker();
  UploadWorker(const UploadWorker&) = delete;
  UploadWorker& operator=(const UploadWorker&) = delete;

  // Starts the worker thread on the first call (it prints "[UPLOAD] Worker started"), then
  // queues the item: the record text exactly as it was appended to the monthly ADIF log, and the
  // settings it was logged with. Any thread; never blocks on uploads. With a ledger, an item
  // that names its QSO (qso) has its outcomes written there; its rows were written queued or
  // skipped when it was recorded (UploadLedger::mark_recorded_in).
  void enqueue(UploadItem item) EXCLUDES(thread_mutex_);

  // Queues again the QSOs whose rows of these services are in one of these states and were
  // never sent (UploadLedger::claim_for_resend), each with its record rebuilt from the logbook; returns how
  // many QSOs were queued. Throws the ledger's failures (nothing is queued then). Any thread.
  std::size_t resend(const std::vector<Service>& services, const std::set<UploadState>& states,
                     std::shared_ptr<const formats::Settings> settings) EXCLUDES(thread_mutex_);

  // Drops the waiting items, asks the upload in progress to end, and waits up to `wait` for the
  // thread: true when it was joined in time (or never started). Otherwise false, after the line
  // "[UPLOAD] Stop: the upload in progress was left to finish on its own" (its uploader ignored
  // the request): the thread still runs, owned and joined by the destructor; the owner that
  // cannot wait ends the process instead. A QSO queued after the stop is dropped. Called by the
  // owner's thread; idempotent (a later call waits again, silently).
  bool stop(std::chrono::milliseconds wait = UPLOAD_STOP_WAIT) EXCLUDES(thread_mutex_);

 private:
  void run();
  void start_once() EXCLUDES(thread_mutex_);

  const Uploaders uploaders_;
  const std::optional<UploadLedger> ledger_;  // none: no ledger
  UploadQueue queue_;
  std::stop_source stop_;
  platform::Mutex mutex_;
  platform::CondVar ended_changed_;
  bool ended_ GUARDED_BY(mutex_) = false;
  bool said_left_ GUARDED_BY(mutex_) = false;  // the stop's line was printed
  std::once_flag started_;
  platform::Mutex thread_mutex_;  // between enqueue's start and stop's join
  std::thread thread_ GUARDED_BY(thread_mutex_);  // last: started after everything it uses
};

}  // namespace kavrel::uploads
