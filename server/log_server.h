// Start-up and stop of the log server's services (logbook preparation, HTTP listener, LAN
// discovery). Only the main thread calls these; it alone writes the process-wide state.
#pragma once

#include <memory>
#include <string>

#include "server/settings.h"

namespace kavrel {

constexpr const char* KAVREL_LOG_SERVER_HOST = "0.0.0.0";
constexpr unsigned short KAVREL_LOG_SERVER_PORT = 5000;

// Prepares the logbook, opens the listener, starts the accept thread and discovery, and prints
// the start-up lines. Failures other than discovery's are thrown to the caller.
void start_kavrel_log_server(std::shared_ptr<const Settings> settings,
                             const std::string& host = KAVREL_LOG_SERVER_HOST,
                             unsigned short port = KAVREL_LOG_SERVER_PORT);

// The stop sequence: discovery first, then the accept loop, then the listening socket.
void stop_kavrel_log_server();

}  // namespace kavrel
