// Placeholder until the DXCC lookup lands: no entity is ever found.
#include "logbook/dxcc_lookup.h"

#include "platform/paths.h"

namespace kavrel {

std::optional<DxccResult> find_entity(const std::string& callsign) {
  return find_entity_in(dxcc_db_path(), callsign);
}
std::optional<DxccResult> find_entity_in(const std::filesystem::path&, const std::string&) {
  return std::nullopt;
}
std::string process_callsign(const std::string& callsign) { return callsign; }
bool is_match(std::string_view prefix, std::string_view callsign) {
  return callsign.substr(0, prefix.size()) == prefix;
}

}  // namespace kavrel
