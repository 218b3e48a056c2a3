// The log server's services and their ordered start and stop: logbook preparation, the logbook
// keeper (daily backup, write-ahead log upkeep), the upload worker, the HTTP listener and LAN
// discovery. The main thread creates, stops and destroys it;
// it owns every thread it starts.
#pragma once

#include <memory>
#include <string>

#include "formats/settings.h"
#include "logbook/logbook_paths.h"

namespace kavrel::http {
class KavrelLogHttpServer;
}
namespace kavrel::uploads {
class UploadWorker;
class LotwConfirmations;
class UploadLogs;
class HttpsClient;
}
namespace kavrel::logbook {
class Logbook;
class LogbookKeeper;
}

namespace kavrel::log_server {

constexpr const char* KAVREL_LOG_SERVER_HOST = "0.0.0.0";
constexpr unsigned short KAVREL_LOG_SERVER_PORT = 5000;

class DiscoveryResponder;

class LogServer {
 public:
  // start_kavrel_log_server: checks the log directory, prepares the logbook (creation and the
  // history import) before the port opens, opens the listener, starts the accept thread and
  // discovery, and prints the start-up lines. Failures other than discovery's are thrown.
  LogServer(std::shared_ptr<const formats::Settings> settings, logbook::LogbookPaths paths,
            const std::string& host = KAVREL_LOG_SERVER_HOST,
            unsigned short port = KAVREL_LOG_SERVER_PORT);
  // stop() when not done yet, then the logbook keeper's thread is joined (a backup in
  // progress ends first).
  ~LogServer();
  LogServer(const LogServer&) = delete;
  LogServer& operator=(const LogServer&) = delete;

  // stop_kavrel_log_server: discovery first, then the accept loop and the listening socket.
  // Routes already running finish first; requests not yet answered are dropped. Then the upload
  // worker: queued uploads are dropped, the one in progress is asked to end and its thread is
  // waited for at most UPLOAD_STOP_WAIT (a TQSL run is left to finish on its own). Idempotent.
  void stop();

 private:
  // Members are destroyed in reverse order: the services that use an object come after it.
  // The paths, the DXCC lookup, the write turn and the writer; the recorder holds a share, and
  // the upload worker, the keeper and the LoTW sync hold shares of its writer and lookup.
  std::shared_ptr<const logbook::Logbook> logbook_;
  std::unique_ptr<logbook::LogbookKeeper> keeper_;  // the daily backup, the idle cut of the -wal
  // Shared with the uploaders and the LoTW sync: an upload left to finish on its own at the stop
  // holds its own share, so the open upload logs outlive it.
  std::shared_ptr<const uploads::HttpsClient> https_;
  std::shared_ptr<uploads::UploadLogs> upload_logs_;
  std::shared_ptr<uploads::UploadWorker> uploads_;
  std::shared_ptr<uploads::LotwConfirmations> lotw_;
  std::unique_ptr<http::KavrelLogHttpServer> http_;
  std::unique_ptr<DiscoveryResponder> discovery_;
};

}  // namespace kavrel::log_server
