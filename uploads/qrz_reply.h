// The QRZ Logbook API's reply as the QRZ uploader reads it: its NAME=VALUE members and what an
// answer comes to in the upload ledger. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "uploads/upload_outcome.h"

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

}  // namespace kavrel::uploads
