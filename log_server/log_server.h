// The log server's services and their ordered start and stop: logbook preparation, the logbook
// keeper (daily backup, write-ahead log upkeep), the upload worker, the LoTW sync, the HTTP
// listener and LAN discovery, each a member. The main thread creates, stops and destroys it.
// Starts: the constructor starts every thread (the upload worker's at its first QSO). Stops and
// joins: stop() (the destructor calls it). Blocks: stop(), up to UPLOAD_STOP_WAIT for the upload
// in progress; queued uploads and unanswered requests are dropped.
#pragma once

#include <memory>
#include <string>

#include "formats/settings.h"
#include "http/listener.h"
#include "log_server/discovery.h"
#include "log_server/manual_entry.h"
#include "log_server/qso_recorder.h"
#include "log_server/station_place.h"
#include "logbook/logbook.h"
#include "logbook/logbook_keeper.h"
#include "logbook/logbook_paths.h"
#include "logbook/search_readers.h"
#include "uploads/http_client.h"
#include "uploads/lotw_confirmations.h"
#include "uploads/tqsl_config.h"
#include "uploads/upload_log.h"
#include "uploads/upload_worker.h"

namespace kavrel::log_server {

constexpr const char* KAVREL_LOG_SERVER_HOST = "0.0.0.0";
constexpr unsigned short KAVREL_LOG_SERVER_PORT = 5000;

class LogServer {
 public:
  // start_kavrel_log_server: checks the log directory, prepares the logbook (creation and the
  // history import) before the port opens, opens the listener, starts the accept thread and
  // discovery, and prints the start-up lines. Failures other than discovery's are thrown.
  LogServer(std::shared_ptr<const formats::Settings> settings, logbook::LogbookPaths paths,
            const std::string& host = KAVREL_LOG_SERVER_HOST,
            unsigned short port = KAVREL_LOG_SERVER_PORT);
  ~LogServer();  // stop(), then the members go in reverse order
  LogServer(const LogServer&) = delete;
  LogServer& operator=(const LogServer&) = delete;

  // stop_kavrel_log_server, the one stop order: discovery first, then the accept loop and the
  // listening socket (routes already running finish first; requests not yet answered are
  // dropped), the LoTW sync (a query in progress is cut short), the upload worker (queued
  // uploads are dropped, the one in progress is asked to end and its thread waited for at most
  // UPLOAD_STOP_WAIT), and last the logbook keeper (a backup in progress ends first). False when
  // the upload's thread did not end in time (a TQSL run left to finish on its own): it still
  // runs, and the caller ends the process rather than destroy the server under it (main), or
  // the destructor waits for it. Idempotent.
  bool stop();

 private:
  // The router over the members above, behind the LAN request guard.
  std::shared_ptr<const http::Router> routes(const formats::Settings& settings);

  // Declared in reverse stop order: each member is destroyed before what it uses.
  std::shared_ptr<const formats::Settings> settings_;
  logbook::Logbook logbook_;  // the paths, the DXCC lookup, the write turn and the writer
  const int backup_days_;     // BACKUP_DAYS, read once the logbook is prepared (before anything starts)
  logbook::LogbookKeeper keeper_;  // the daily backup, the idle cut of the -wal; stopped last
  // The uploaders' options hold shares of these (uploader_options.h).
  std::shared_ptr<const uploads::HttpsClient> https_;
  std::shared_ptr<uploads::UploadLogs> upload_logs_;
  std::shared_ptr<const uploads::TqslSatellites> satellites_;
  uploads::UploadWorker uploads_;  // stopped fourth
  StationPlace place_;
  std::unique_ptr<const QsoBroadcast> broadcast_;  // none without QSO_BROADCAST
  QsoRecorder recorder_;
  ManualEntry manual_;
  logbook::SearchReaders readers_;
  uploads::LotwConfirmations lotw_;  // stopped third
  http::KavrelLogHttpServer http_;   // stopped second
  std::unique_ptr<DiscoveryResponder> discovery_;  // stopped first; none when it could not start
};

}  // namespace kavrel::log_server
