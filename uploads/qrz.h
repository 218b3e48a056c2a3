// QRZ.com Logbook upload: posts the record to the Logbook API as ACTION=INSERT with the
// logbook's API key (a URL-encoded form) and logs the outcome to qrz_upload_log.txt.
// upload_to_qrz runs on the upload worker thread only; the reply reader is pure.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "formats/settings.h"
#include "uploads/upload_outcome.h"
#include "uploads/uploader_options.h"

namespace kavrel::uploads {

// The members of a Logbook API reply ("RESULT=OK&LOGID=123&COUNT=1"): NAME=VALUE pairs joined by
// "&", names without case, values percent-decoded ("+" kept), trimmed. The outcome is in RESULT,
// or in STATUS where a reply names it so.
struct QrzReply {
  std::string result;  // upper-cased: "OK", "FAIL", "AUTH", "REPLACE"; empty when the reply has none
  std::string reason;  // REASON
  std::string logid;   // LOGID
};

// The first 64 KiB of body, read as above; the first of a repeated name counts.
QrzReply read_qrz_reply(std::string_view body);

// What a reply of this HTTP status and body comes to: sent for RESULT OK or REPLACE, and for a
// FAIL whose REASON says the logbook already holds the QSO ("duplicate"); failed otherwise: AUTH
// (at any status) says to check QRZ_API_KEY, another status than 2xx gives "HTTP <status>" and
// the body's first line. The detail is one line without control characters.
UploadOutcome qrz_reply_outcome(long status, std::string_view body);

// Request failures are logged; the log directory or file failing, or a settings value that
// cannot be read, escape. Returns skipped when QRZ_API_KEY is empty, else the reply's outcome
// (qrz_reply_outcome) or failed for a request that got no reply. A stop requested during the
// request cuts it: unknown, as the form may have arrived. A failure is also one "[QRZ] " line on
// the console. The key is in no console line, log line or outcome.
UploadOutcome upload_to_qrz(const std::string& adif_data, const formats::Settings& settings,
                            const UploaderOptions& options, std::stop_token stop = {});

}  // namespace kavrel::uploads
