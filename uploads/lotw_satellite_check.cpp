// SAT_NAME against the satellite list of TQSL's configuration.
#include "uploads/lotw_satellite_check.h"

#include "logbook/adif_reader.h"
#include "platform/platform.h"
#include "text/text.h"
#include "uploads/lotw.h"
#include "uploads/upload_plan.h"

namespace kavrel::uploads {

std::string unknown_satellite_outcome(const std::string& sat_name, const TqslConfig& config) {
  return "SAT_NAME " + sat_name + " is not in TQSL's satellite list (configuration " + config.version() + ")";
}

std::optional<UploadOutcome> refuse_unknown_satellite(const std::string& adif_data, const formats::Settings& settings,
                                                      const UploaderOptions& options) {
  if (!options.satellites || not_configured(Service::lotw, settings)) return std::nullopt;
  const std::shared_ptr<const TqslConfig> config = options.satellites->current();
  if (!config) return std::nullopt;
  const std::string sat_name = text::trim(logbook::parse_adi_entry_no_lookup(adif_data).text("sat_name"));
  if (sat_name.empty() || config->knows(sat_name)) return std::nullopt;
  const std::string why = unknown_satellite_outcome(sat_name, *config);
  const std::optional<std::filesystem::path>& user = options.satellites->places().user;
  lotw_log("[LoTW] ❌ " + why + ": not sent to LoTW. Update TQSL's configuration (TQSL's Help > Check for Updates, or a newer config.xml in " +
               (user ? platform::path_text(user->parent_path()) : std::string("TQSL's folder")) + "), then re-send",
           settings, options.log_dir);
  return UploadOutcome{UploadState::unknown_satellite, why};
}

}  // namespace kavrel::uploads
