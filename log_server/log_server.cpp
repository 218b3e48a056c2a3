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

// The system's certificate store (and HTTPS_CA_FILE besides it) and temporary directory.
std::shared_ptr<const uploads::HttpsClient> https_client(const formats::Settings& settings) {
  const std::filesystem::path extra_ca = https_ca_file_from(settings);
  return std::make_shared<const uploads::HttpsClient>(std::string(),
                                                      extra_ca.empty() ? std::string() : platform::path_text(extra_ca));
}

// The station's place kept from before (/satstation), said at start when it is not home; then
// the sender of each stored QSO as WSJT-X's "Logged ADIF" datagram to QSO_BROADCAST's addresses
// (none when empty), said when there is one. The LoTW account is read after both lines.
std::unique_ptr<const QsoBroadcast> broadcast_after_place(const StationPlace& place, const formats::Settings& settings) {
  if (!place.current().empty()) {
    platform::console_out(station_place_line(
        place.current(), text::trim(settings.get("Logging", "MY_GRIDSQUARE").value_or("AA00aa"))));
  }
  std::unique_ptr<const QsoBroadcast> broadcast = QsoBroadcast::from_settings(settings);
  if (broadcast) console_out("[KAVREL LOG] QSO broadcast (WSJT-X Logged ADIF): " + broadcast->description());
  return broadcast;
}

// The start's checks and the logbook's preparation, before any service starts: the log
// directory, BACKUP_DAYS (returned), the tables and the history import. Throws what stops the start.
int prepared_logbook(const logbook::Logbook& logbook, const formats::Settings& settings) {
  const logbook::LogbookPaths& paths = logbook.paths();
  // The logbook is complete before the port opens.
  std::error_code ec;
  if (!std::filesystem::is_directory(paths.log_dir, ec)) {
    throw std::runtime_error("Log directory does not exist: " + platform::path_text(paths.log_dir));
  }
  const std::optional<int> backup_days = backup_days_from(settings);
  if (!backup_days) throw std::runtime_error("settings.ini: BACKUP_DAYS is not a whole number of 0 or more");
  logbook::init_logbook_db(paths.sat_db);
  const uploads::UploadLedger ledger(logbook);
  ledger.init();
  uploads::init_lotw_store(paths.sat_db);
  // A QSO that reached its monthly log but not the logbook (its request failed after the ADIF
  // write) was never queued: when it is of the ledger's creation second or later, the ledger
  // shows it dropped (a new install's first QSOs share that second).
  const auto ledger_created = ledger.created_at();
  std::vector<logbook::QsoIdentity> never_queued;
  logbook::sync_satellite_adi_history(logbook, [&](const logbook::QsoRecord& record) {
    const auto moment = uploads::qso_moment(record);
    if (moment && *moment >= ledger_created) never_queued.push_back(logbook::get_qso_identity(record));
  });
  ledger.drop_unqueued(never_queued);
  return *backup_days;
}

}  // namespace

LogServer::LogServer(std::shared_ptr<const formats::Settings> settings, logbook::LogbookPaths paths,
                     const std::string& host, unsigned short port)
    : settings_(std::move(settings)),
      logbook_(paths),
      backup_days_(prepared_logbook(logbook_, *settings_)),
      // Today's backup (when missing) starts now, on the keeper's thread, between the writer's commits.
      keeper_(*logbook_.writer(),
              logbook::KeeperOptions{.backup_dir = paths.log_dir / "Backups", .backup_days = backup_days_}),
      https_(https_client(*settings_)),
      upload_logs_(std::make_shared<uploads::UploadLogs>()),
      // The satellite list of the configuration TQSL signs with, read again when its file changes.
      satellites_(std::make_shared<const uploads::TqslSatellites>(
          uploads::tqsl_config_places(uploads::current_tqsl_environment(tqsl_path_setting(*settings_))))),
      // One writer for the logbook: the ledger's writes go between its commits of QSOs.
      uploads_(bound_uploaders({.log_dir = paths.log_dir,
                                .temp_dir = {},
                                .logs = upload_logs_,
                                .https = https_,
                                .dxcc = logbook_.dxcc(),
                                .virtual_display = platform::display_missing(),
                                .satellites = satellites_}),
               uploads::UploadLedger(logbook_)),
      place_(*logbook_.writer()),
      broadcast_(broadcast_after_place(place_, *settings_)),
      recorder_(logbook_, &uploads_, QsoRecorder::Ledger::kept, satellites_.get(), broadcast_.get()),
      manual_(recorder_),
      readers_(paths.sat_db, 2, logbook_.wal_gate()),
      lotw_(uploads::LotwSyncOptions{.account = uploads::lotw_account(*settings_),
                                     .settings = settings_,
                                     .writer = logbook_.writer(),
                                     .https = https_}),
      // As many connections as the descriptors allow, with room kept for the logbook and uploads.
      http_(host, port, routes(*settings_), http::KavrelLogHttpServer::REQUEST_DEADLINE,
            http::connection_cap(http::KavrelLogHttpServer::MAX_CONNECTIONS, platform::raise_descriptor_limit())) {
  http_.start();
  lotw_.start();  // its first sync runs beside the requests, after the import

  try {
    auto discovery = std::make_unique<DiscoveryResponder>(http_.port());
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

std::shared_ptr<const http::Router> LogServer::routes(const formats::Settings& settings) {
  // Requests are served only under this machine's names, IP addresses and ALLOWED_HOSTS, and
  // never for a page of another origin.
  http::RequestGuard guard = http::lan_request_guard(
      allowed_host_names(platform::host_names(), settings.get("Logging", "ALLOWED_HOSTS").value_or("")));
  return make_router({.settings = settings_,
                      .recorder = &recorder_,
                      .uploads = &uploads_,
                      .lotw = &lotw_,
                      .manual = &manual_,
                      .readers = &readers_,
                      .place = &place_},
                     std::move(guard));
}

LogServer::~LogServer() { stop(); }

bool LogServer::stop() {
  if (discovery_) discovery_->stop();
  http_.shutdown();
  lotw_.stop();  // a query in progress is cut short
  // What is still queued is dropped; the upload in progress is asked to end and waited for a
  // few seconds at most (a TQSL run goes on by itself).
  const bool joined = uploads_.stop();
  keeper_.stop();  // a backup in progress ends first
  return joined;
}

}  // namespace kavrel::log_server
