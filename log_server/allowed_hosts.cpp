// The list of host names the log server answers to.
#include "log_server/allowed_hosts.h"

#include <algorithm>

#include "text/text.h"

namespace kavrel::log_server {
namespace {

// Normalises one raw name and appends it unless it is empty or already listed, so callers can pass
// blanks and duplicates freely and the first occurrence keeps its place.
void add(std::vector<std::string>& names, std::string_view raw) {
  std::string name = text::lower_ascii(text::trim(raw));
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) return;
  names.push_back(std::move(name));
}

}  // namespace

std::vector<std::string> allowed_host_names(const std::vector<std::string>& machine_names,
                                            std::string_view allowed_hosts) {
  std::vector<std::string> names{"localhost"};
  for (const std::string& machine : machine_names) {
    add(names, machine);
    // "shack-pc.home.lan" gives "shack-pc"; a name without a dot is kept whole.
    const std::string bare = text::trim(machine).substr(0, text::trim(machine).find('.'));
    add(names, bare);
    // An empty bare name would otherwise add ".local" as a host.
    if (!bare.empty()) add(names, bare + ".local");
  }
  while (!allowed_hosts.empty()) {
    const std::size_t comma = allowed_hosts.find(',');
    add(names, allowed_hosts.substr(0, comma));
    // Without this exit, npos + 1 would wrap to 0 and the loop would never end.
    if (comma == std::string_view::npos) break;
    allowed_hosts.remove_prefix(comma + 1);
  }
  return names;
}

}  // namespace kavrel::log_server
