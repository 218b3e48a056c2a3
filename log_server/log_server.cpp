// The log server's services, started in order and stopped in order.
#include "log_server/log_server.h"

#include <filesystem>
#include <stdexcept>

#include "http/listener.h"
#include "log_server/discovery.h"
#include "log_server/qso_recorder.h"
#include "log_server/routes.h"
#include "logbook/logbook_db.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "uploads/lotw_confirmations.h"
#include "uploads/lotw_store.h"
#include "uploads/upload_ledger.h"
#include "uploads/upload_worker.h"

namespace kavrel::log_server {
using platform::console_out;

LogServer::LogServer(std::shared_ptr<const formats::Settings> settings, logbook::LogbookPaths paths,
                     const std::string& host, unsigned short port) {
  // The logbook is complete before the port opens.
  std::error_code ec;
  if (!std::filesystem::is_directory(paths.log_dir, ec)) {
    throw std::runtime_error("Log directory does not exist: " + platform::path_text(paths.log_dir));
  }
  logbook::init_logbook_db(paths.sat_db);
  uploads::init_upload_ledger(paths.sat_db);
  uploads::init_lotw_store(paths.sat_db);
  logbook::sync_satellite_adi_history(paths);

  // One writer for the logbook: the ledger's writes go between its commits of QSOs.
  auto writer = std::make_shared<logbook::LogbookWriter>(paths.sat_db);
  uploads_ = std::make_shared<uploads::UploadWorker>(uploads::default_uploaders(paths.log_dir), writer);
  auto recorder = std::make_shared<const QsoRecorder>(paths, uploads_, writer);
  lotw_ = std::make_shared<uploads::LotwConfirmations>(
      uploads::LotwSyncOptions{uploads::lotw_account(*settings), settings, writer});
  http_ = std::make_unique<http::KavrelLogHttpServer>(
      host, port, make_router({settings, std::move(recorder), uploads_, lotw_}));
  http_->start();
  lotw_->start();  // its first sync runs beside the requests, after the import

  try {
    auto discovery = std::make_unique<DiscoveryResponder>(http_->port());
    discovery->start();
    discovery_ = std::move(discovery);
    console_out("[KAVREL LOG] LAN discovery: UDP " + std::to_string(DISCOVERY_PORT));
  } catch (const std::exception& e) {
    discovery_.reset();
    console_out(std::string("[KAVREL LOG] Discovery unavailable: ") + e.what());
  }

  console_out("[KAVREL LOG] HTTP server started");
  console_out("[KAVREL LOG] URL: http://" + platform::host_name() + ":" + std::to_string(port) + "/health");
}

LogServer::~LogServer() {
  stop();
  if (lotw_) lotw_->stop();
  // After the stop lines: what is still queued is dropped, an upload in progress ends first.
  if (uploads_) uploads_->stop();
}

void LogServer::stop() {
  if (discovery_) discovery_->stop();
  if (http_) http_->shutdown();
}

}  // namespace kavrel::log_server
