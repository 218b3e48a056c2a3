// The log server's services, started in order and stopped in order.
#include "log_server/log_server.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

#include "http/listener.h"
#include "http/request_guard.h"
#include "log_server/allowed_hosts.h"
#include "log_server/discovery.h"
#include "log_server/qso_recorder.h"
#include "log_server/routes.h"
#include "log_server/startup_settings.h"
#include "logbook/logbook_db.h"
#include "logbook/logbook_keeper.h"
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
  const std::optional<int> backup_days = backup_days_from(*settings);
  if (!backup_days) throw std::runtime_error("settings.ini: BACKUP_DAYS is not a whole number of 0 or more");
  logbook::init_logbook_db(paths.sat_db);
  uploads::init_upload_ledger(paths.sat_db);
  uploads::init_lotw_store(paths.sat_db);
  // A QSO that reached its monthly log but not the logbook (its request failed after the ADIF
  // write) was never queued: when it is newer than the ledger, the ledger shows it dropped.
  const auto ledger_created = uploads::ledger_created_at(paths.sat_db);
  std::vector<logbook::QsoIdentity> never_queued;
  logbook::sync_satellite_adi_history(paths, [&](const logbook::QsoRecord& record) {
    const auto moment = uploads::qso_moment(record);
    if (moment && *moment > ledger_created) never_queued.push_back(logbook::get_qso_identity(record));
  });
  uploads::ledger_drop_unqueued(paths.sat_db, never_queued);

  // One writer for the logbook: the ledger's writes go between its commits of QSOs.
  auto writer = std::make_shared<logbook::LogbookWriter>(paths.sat_db);
  // Today's backup (when missing) starts now, on the keeper's thread, between the writer's commits.
  keeper_ = std::make_unique<logbook::LogbookKeeper>(
      writer, logbook::KeeperOptions{.backup_dir = paths.log_dir / "Backups", .backup_days = *backup_days});
  uploads_ = std::make_shared<uploads::UploadWorker>(uploads::default_uploaders(paths.log_dir), writer);
  auto recorder = std::make_shared<const QsoRecorder>(paths, uploads_, writer, QsoRecorder::Ledger::kept);
  lotw_ = std::make_shared<uploads::LotwConfirmations>(
      uploads::LotwSyncOptions{uploads::lotw_account(*settings), settings, writer});
  // Requests are served only under this machine's names, IP addresses and ALLOWED_HOSTS, and
  // never for a page of another origin.
  http::RequestGuard guard = http::lan_request_guard(
      allowed_host_names(platform::host_names(), settings->get("Logging", "ALLOWED_HOSTS").value_or("")));
  // As many connections as the descriptors allow, with room kept for the logbook and uploads.
  const std::size_t cap = http::connection_cap(http::KavrelLogHttpServer::MAX_CONNECTIONS,
                                               platform::raise_descriptor_limit());
  http_ = std::make_unique<http::KavrelLogHttpServer>(
      host, port, make_router({settings, std::move(recorder), uploads_, lotw_}, std::move(guard)),
      http::KavrelLogHttpServer::REQUEST_DEADLINE, cap);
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
  keeper_.reset();  // a backup in progress ends first
}

void LogServer::stop() {
  if (discovery_) discovery_->stop();
  if (http_) http_->shutdown();
  if (lotw_) lotw_->stop();  // a query in progress is cut short
  // What is still queued is dropped; the upload in progress is asked to end and waited for a
  // few seconds at most (a TQSL run goes on by itself).
  if (uploads_) uploads_->stop();
}

}  // namespace kavrel::log_server
