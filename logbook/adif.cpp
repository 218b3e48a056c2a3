// Placeholder until the ADIF writer and readers land.
#include "logbook/adif.h"

#include <stdexcept>

namespace kavrel {

const std::vector<std::string> ALL_COLUMNS = {};
AdifWriteResult create_kavrel_adif(const std::string&, const std::string&, const std::string&,
                                   const FrequencyInput&, const FrequencyInput&, const Settings&,
                                   std::optional<std::chrono::sys_seconds>, const std::string&,
                                   const std::string&, std::optional<std::filesystem::path>, int) {
  throw std::runtime_error("ADIF writer not built yet");
}
std::string monthly_log_name(std::chrono::sys_seconds) { return {}; }
QsoRecord parse_adi_entry(std::string_view) { return {}; }
QsoRecord parse_adi_entry_no_lookup(std::string_view) { return {}; }
std::vector<QsoRecord> process_adi_file(const std::filesystem::path&) { return {}; }

}  // namespace kavrel
