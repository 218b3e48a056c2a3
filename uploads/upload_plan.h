// Whether the settings let an uploader run at all: a service whose settings are missing is
// skipped, which is known as soon as the QSO is recorded with them. Pure; any thread.
#pragma once

#include <optional>
#include <string>

#include "formats/settings.h"
#include "uploads/upload_outcome.h"

namespace kavrel::uploads {

// Where the QRZ.com Logbook API is when QRZ_API_URL is absent.
inline constexpr const char* QRZ_DEFAULT_API_URL = "https://logbook.qrz.com/api";

// Why the service is not configured in these settings ("TQSL_PATH or TQSL_LOCATION not set",
// "EQSL_API_URL not set", "CLUBLOG_API_URL not set", "QRZ_API_KEY not set", "QRZ_API_URL not
// set" for a QRZ_API_URL written empty): the outcome of its skipped upload.
// nullopt when it is configured, or when a value cannot be read (the uploader then says why).
std::optional<std::string> not_configured(Service service, const formats::Settings& settings);

}  // namespace kavrel::uploads
