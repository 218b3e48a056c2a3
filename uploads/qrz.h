// QRZ.com Logbook upload: posts the record to the Logbook API as ACTION=INSERT with the
// logbook's API key (a URL-encoded form), reads the reply (qrz_reply.h) and logs the outcome to
// qrz_upload_log.txt. Runs on the upload worker thread only.
#pragma once

#include <stop_token>
#include <string>

#include "formats/settings.h"
#include "uploads/qrz_reply.h"
#include "uploads/upload_outcome.h"
#include "uploads/uploader_options.h"

namespace kavrel::uploads {

// Request failures are logged; the log directory or file failing, or a settings value that
// cannot be read, escape. Returns skipped when QRZ_API_KEY is empty, else the reply's outcome
// (qrz_reply_outcome) or failed for a request that got no reply. A stop requested during the
// request cuts it: unknown, as the form may have arrived. A failure is also one "[QRZ] " line on
// the console. The key is in no console line, log line or outcome.
UploadOutcome upload_to_qrz(const std::string& adif_data, const formats::Settings& settings,
                            const UploaderOptions& options, std::stop_token stop = {});

}  // namespace kavrel::uploads
