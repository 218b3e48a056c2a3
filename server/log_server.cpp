// The process-wide HTTP service and discovery responder, and their ordered start and stop.
#include "server/log_server.h"

#include <filesystem>
#include <optional>

#include "logbook/logbook_db.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "server/console.h"
#include "server/discovery.h"
#include "server/http_server.h"

namespace kavrel {
namespace {
// Written only by the main thread.
std::unique_ptr<KavrelLogHttpServer> _kavrel_http_server;
// Declared after the HTTP server and therefore destroyed before it at exit, the same order as in
// stop_kavrel_log_server().
std::unique_ptr<DiscoveryResponder> _kavrel_discovery;
}  // namespace

// Errors from the logbook steps or from binding the port reach the caller; only a discovery
// failure is caught and logged, and HTTP service goes on without it.
void start_kavrel_log_server(std::shared_ptr<const Settings> settings, const std::string& host,
                             unsigned short port) {
  if (_kavrel_http_server && _kavrel_http_server->running()) {
    console_out("[KAVREL LOG] HTTP server already running");
    return;
  }

  // The logbook is complete before the port opens.
  std::error_code ec;
  // With the error_code overload a failed lookup counts as "not a directory" and ends in the same
  // exception.
  if (!std::filesystem::is_directory(log_dir(), ec)) {
    throw std::runtime_error("Log directory does not exist: " + path_text(log_dir()));
  }
  init_logbook_db(sat_db_path());
  sync_satellite_adi_history(log_dir(), sat_db_path());

  _kavrel_http_server = std::make_unique<KavrelLogHttpServer>(host, port, settings);
  _kavrel_http_server->start();

  try {
    // Needs the bound listener: for port 0 the system picks the number, and port() returns the
    // real one.
    auto discovery = std::make_unique<DiscoveryResponder>(_kavrel_http_server->port());
    discovery->start();
    _kavrel_discovery = std::move(discovery);
    console_out("[KAVREL LOG] LAN discovery: UDP " + std::to_string(DISCOVERY_PORT));
  } catch (const std::exception& e) {
    _kavrel_discovery.reset();
    console_out(std::string("[KAVREL LOG] Discovery unavailable: ") + e.what());
  }

  console_out("[KAVREL LOG] HTTP server started");
  console_out("[KAVREL LOG] URL: http://" + platform::host_name() + ":" + std::to_string(port) + "/health");
}

// Does nothing before a first start and may be called twice. The stopped objects stay in place; a
// later start replaces them, since running() is false by then.
void stop_kavrel_log_server() {
  if (_kavrel_discovery) _kavrel_discovery->stop();
  if (_kavrel_http_server) _kavrel_http_server->shutdown();
}

}  // namespace kavrel
