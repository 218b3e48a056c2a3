// The names under which the log server answers requests (besides IP addresses): localhost, this
// machine's own names, and the operator's ALLOWED_HOSTS. Pure; the main thread builds the list
// once at start-up and hands it to the HTTP layer's request guard.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kavrel::log_server {

// "localhost"; each of machine_names as it is, without its domain, and the latter with ".local"
// (the name mDNS gives it); and each comma-separated entry of allowed_hosts (the ALLOWED_HOSTS
// setting), blanks around it trimmed. All lower case, without a trailing dot, each once.
std::vector<std::string> allowed_host_names(const std::vector<std::string>& machine_names,
                                            std::string_view allowed_hosts);

}  // namespace kavrel::log_server
