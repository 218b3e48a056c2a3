// eQSL upload: posts the upload text as a multipart form and logs the outcome to
// eqsl_upload_log.txt. upload_to_eqsl runs on the upload worker thread only; the reply readers
// are pure functions.
#pragma once

#include <map>
#include <optional>
#include <filesystem>
#include <stop_token>
#include <string>

#include "formats/settings.h"
#include "uploads/upload_outcome.h"
#include "uploads/uploader_options.h"

namespace kavrel::uploads {

// Request failures are logged; the log directory or file failing, or a settings value that
// cannot be read, escape. Returns sent when the reply holds the accepted QSO's summary, skipped
// when EQSL_API_URL is empty, else failed. A stop requested during the request cuts it: unknown,
// as the form may have arrived.
UploadOutcome upload_to_eqsl(const std::string& adif_data, const formats::Settings& settings,
                             const UploaderOptions& options, std::stop_token stop = {});

// The text after the first "Warning: " up to the end of its line.
std::optional<std::string> extract_warning_message(const std::string& response_text);

// From, To, Date, Time, Band, Mode, RST of the first QSO summary in the reply.
std::optional<std::map<std::string, std::string>> extract_qso_info(const std::string& response_text);

}  // namespace kavrel::uploads
