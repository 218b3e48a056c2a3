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
#include "log_server/paths.h"
#include "log_server/qso_recorder.h"
#include "log_server/qso_broadcast.h"
#include "log_server/routes.h"
#include "log_server/startup_settings.h"
#include "logbook/history_import.h"
#include "logbook/logbook.h"
#include "logbook/logbook_db.h"
#include "logbook/logbook_keeper.h"
#include "logbook/logbook_writer.h"
#include "logbook/search_readers.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "platform/virtual_display.h"
#include "text/text.h"
#include "uploads/clublog.h"
#include "uploads/eqsl.h"
#include "uploads/http_client.h"
#include "uploads/lotw.h"
#include "uploads/lotw_confirmations.h"
#include "uploads/lotw_store.h"
#include "uploads/qrz.h"
#include "uploads/tqsl_config.h"
#include "uploads/upload_ledger.h"
#include "uploads/upload_log.h"
#include "uploads/upload_worker.h"
#include "uploads/uploader_options.h"

namespace kavrel::log_server {
using platform::console_out;
namespace {

// LoTW, eQSL, Club Log and QRZ with the server's options bound in; each copy of an uploader holds
// its own share of the upload logs and the HTTPS client.
uploads::Uploaders bound_uploaders(const uploads::UploaderOptions& options) {
  return {[options](const std::string& adif, const formats::Settings& s, std::stop_token stop) {
            return uploads::upload_to_lotw(adif, s, options, stop);
          },
          [options](const std::string& adif, const formats::Settings& s, std::stop_token stop) {
            return uploads::upload_to_eqsl(adif, s, options, stop);
          },
          [options](const std::string& adif, const formats::Settings& s, std::stop_token stop) {
            return uploads::upload_to_clublog(adif, s, options, stop);
          },
          [options](const std::string& adif, const formats::Settings& s, std::stop_token stop) {
            return uploads::upload_to_qrz(adif, s, options, stop);
          }};
}

// TQSL_PATH, trimmed; empty when it is missing or cannot be read (the LoTW upload reports that).
std::string tqsl_path_setting(const formats::Settings& settings) {
  try {
    return text::trim(settings.get("Logging", "TQSL_PATH").value_or(""));
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace

LogServer::LogServer(std::shared_ptr<const formats::Settings> settings, logbook::LogbookPaths paths,
                     const std::string& host, unsigned short port) {
  // The logbook is complete before the port opens.
  std::error_code ec;
  if (!std::filesystem::is_directory(paths.log_dir, ec)) {
    throw std::runtime_error("Log directory does not exist: " + platform::path_text(paths.log_dir));
  }
  const std::optional<int> backup_days = backup_days_from(*settings);
  if (!backup_days) throw std::runtime_error("settings.ini: BACKUP_DAYS is not a whole number of 0 or more");
  logbook_ = std::make_shared<const logbook::Logbook>(paths);
  logbook::init_logbook_db(paths.sat_db);
  const uploads::UploadLedger ledger(*logbook_);
  ledger.init();
  uploads::init_lotw_store(paths.sat_db);
  // A QSO that reached its monthly log but not the logbook (its request failed after the ADIF
  // write) was never queued: when it is of the ledger's creation second or later, the ledger
  // shows it dropped (a new install's first QSOs share that second).
  const auto ledger_created = ledger.created_at();
  std::vector<logbook::QsoIdentity> never_queued;
  logbook::sync_satellite_adi_history(*logbook_, [&](const logbook::QsoRecord& record) {
    const auto moment = uploads::qso_moment(record);
    if (moment && *moment >= ledger_created) never_queued.push_back(logbook::get_qso_identity(record));
  });
  ledger.drop_unqueued(never_queued);

  // One writer for the logbook: the ledger's writes go between its commits of QSOs.
  const std::shared_ptr<logbook::LogbookWriter>& writer = logbook_->writer();
  // Today's backup (when missing) starts now, on the keeper's thread, between the writer's commits.
  keeper_ = std::make_unique<logbook::LogbookKeeper>(
      writer, logbook::KeeperOptions{.backup_dir = paths.log_dir / "Backups", .backup_days = *backup_days});
  // The system's certificate store (and HTTPS_CA_FILE besides it) and temporary directory.
  const std::filesystem::path extra_ca = https_ca_file_from(*settings);
  https_ = std::make_shared<const uploads::HttpsClient>(std::string(),
                                                        extra_ca.empty() ? std::string() : platform::path_text(extra_ca));
  upload_logs_ = std::make_shared<uploads::UploadLogs>();
  // The satellite list of the configuration TQSL signs with, read again when its file changes.
  auto satellites = std::make_shared<const uploads::TqslSatellites>(
      uploads::tqsl_config_places(uploads::current_tqsl_environment(tqsl_path_setting(*settings))));
  uploads_ = std::make_shared<uploads::UploadWorker>(
      bound_uploaders({.log_dir = paths.log_dir,
                       .temp_dir = {},
                       .logs = upload_logs_,
                       .https = https_,
                       .dxcc = logbook_->dxcc(),
                       .virtual_display = platform::display_missing(),
                       .satellites = satellites}),
      ledger);
  // The station's place kept from before (/satstation): said at start when it is not home.
  auto place = std::make_shared<StationPlace>(writer);
  if (!place->current().empty()) {
    platform::console_out(station_place_line(
        place->current(), text::trim(settings->get("Logging", "MY_GRIDSQUARE").value_or("AA00aa"))));
  }
  // Each stored QSO as WSJT-X's "Logged ADIF" datagram to QSO_BROADCAST's addresses, if any.
  std::shared_ptr<const QsoBroadcast> broadcast = QsoBroadcast::from_settings(*settings);
  if (broadcast) console_out("[KAVREL LOG] QSO broadcast (WSJT-X Logged ADIF): " + broadcast->description());
  auto recorder = std::make_shared<const QsoRecorder>(logbook_, uploads_, QsoRecorder::Ledger::kept, satellites,
                                                      broadcast);
  uploads::LotwSyncOptions lotw_options{uploads::lotw_account(*settings), settings, writer};
  lotw_options.https = https_;
  lotw_ = std::make_shared<uploads::LotwConfirmations>(std::move(lotw_options));
  // Requests are served only under this machine's names, IP addresses and ALLOWED_HOSTS, and
  // never for a page of another origin.
  http::RequestGuard guard = http::lan_request_guard(
      allowed_host_names(platform::host_names(), settings->get("Logging", "ALLOWED_HOSTS").value_or("")));
  // As many connections as the descriptors allow, with room kept for the logbook and uploads.
  const std::size_t cap = http::connection_cap(http::KavrelLogHttpServer::MAX_CONNECTIONS,
                                               platform::raise_descriptor_limit());
  http_ = std::make_unique<http::KavrelLogHttpServer>(
      host, port,
      make_router({.settings = settings,
                   .recorder = std::move(recorder),
                   .uploads = uploads_,
                   .lotw = lotw_,
                   .readers = std::make_shared<logbook::SearchReaders>(paths.sat_db, 2, logbook_->wal_gate()),
                   .place = std::move(place)},
                  std::move(guard)),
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

  // One write, so that a line of another thread (the keeper's first backup) cannot come between.
  const std::string url = "[KAVREL LOG] URL: http://" + platform::host_name() + ":" + std::to_string(port) + "/health";
  platform::console_out_lines({"[KAVREL LOG] HTTP server started", url});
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
