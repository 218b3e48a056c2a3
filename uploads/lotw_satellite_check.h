// The check of a QSO's SAT_NAME against TQSL's satellite list before it is signed: TQSL refuses
// a name its configuration does not hold (code 8), so such a QSO is not sent and its LoTW row
// says why. Called by upload_to_lotw on the upload worker thread.
#pragma once

#include <optional>
#include <string>

#include "formats/settings.h"
#include "uploads/upload_outcome.h"
#include "uploads/uploader_options.h"

namespace kavrel::uploads {

// "SAT_NAME IO-117 is not in TQSL's satellite list (configuration 11.20)".
std::string unknown_satellite_outcome(const std::string& sat_name, const TqslConfig& config);

// unknown_satellite with that outcome, after one LoTW log line that says how to mend it, when
// LoTW is configured, the options hold the satellite list, a configuration was found and the
// record's SAT_NAME is not in it; nullopt otherwise (the upload goes on).
std::optional<UploadOutcome> refuse_unknown_satellite(const std::string& adif_data, const formats::Settings& settings,
                                                      const UploaderOptions& options);

}  // namespace kavrel::uploads
