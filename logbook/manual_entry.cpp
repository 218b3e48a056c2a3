// Placeholder until manual entry lands.
#include "logbook/manual_entry.h"

#include <stdexcept>

namespace kavrel {

JsonObject record_manual_kavrel_qso(const JsonValue&, std::shared_ptr<const Settings>,
                                    const std::filesystem::path&, const std::filesystem::path&,
                                    std::optional<std::chrono::sys_seconds>) {
  throw std::runtime_error("Manual entry is not available yet");
}
std::pair<std::string, int> _log_time_context(const JsonValue&, const JsonValue&) { return {"UTC", 0}; }
std::string _log_date_prefix(const JsonValue&) { return {}; }
std::string _log_time_prefix(const JsonValue&) { return {}; }

}  // namespace kavrel
