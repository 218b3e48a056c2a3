// The log server's services and their ordered start and stop: logbook preparation, the upload
// worker, the HTTP listener and LAN discovery. The main thread creates, stops and destroys it;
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
  // stop() when not done yet, then the LoTW sync (a query in progress is cut short), then the
  // upload worker: queued uploads are dropped, one in
  // progress runs to its end, and the worker's thread is joined.
  ~LogServer();
  LogServer(const LogServer&) = delete;
  LogServer& operator=(const LogServer&) = delete;

  // stop_kavrel_log_server: discovery first, then the accept loop and the listening socket.
  // Routes already running finish first; requests not yet answered are dropped. Idempotent.
  void stop();

 private:
  std::shared_ptr<uploads::UploadWorker> uploads_;
  std::shared_ptr<uploads::LotwConfirmations> lotw_;
  std::unique_ptr<http::KavrelLogHttpServer> http_;
  std::unique_ptr<DiscoveryResponder> discovery_;
};

}  // namespace kavrel::log_server
