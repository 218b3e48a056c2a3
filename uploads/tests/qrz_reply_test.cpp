// The QRZ Logbook API reply as the uploader reads it (qrz_reply.h): the members of a reply body and what each
// answer comes to in the ledger (a duplicate counts as sent, a refused key names the setting).
#include <gtest/gtest.h>

#include <string>

#include "uploads/qrz_reply.h"

namespace kavrel::uploads {
namespace {

TEST(QrzReply, MembersOfTheReplyBody) {
  struct Case {
    std::string body;
    QrzReply expected;
  } cases[] = {
      {"RESULT=OK&LOGID=130877825&COUNT=1", {"OK", "", "130877825"}},
      {"RESULT=FAIL&REASON=Unable to add QSO to database: duplicate&EXTENDED=", {"FAIL", "Unable to add QSO to database: duplicate", ""}},
      {"RESULT=AUTH", {"AUTH", "", ""}},
      // Older pages of the guide name the member STATUS; RESULT wins when both are there.
      {"STATUS=FAIL&REASON=wrong station_callsign for this logbook", {"FAIL", "wrong station_callsign for this logbook", ""}},
      {"STATUS=AUTH&RESULT=OK", {"OK", "", ""}},
      // Names without case, values percent-decoded ("+" kept), both trimmed, a line end after it.
      {" result = ok & logid = 7 \r\n", {"OK", "", "7"}},
      {"RESULT=FAIL&REASON=bad%20date%3A+19990101%zz%4", {"FAIL", "bad date:+19990101%zz%4", ""}},
      // The first of a repeated name counts; pairs without "=" are passed over.
      {"RESULT=OK&RESULT=FAIL&junk&&LOGID=1&LOGID=2", {"OK", "", "1"}},
      {"", {"", "", ""}},
      {"<html><body>Bad Gateway</body></html>", {"", "", ""}},
      // Nothing past the first 64 KiB is read.
      {std::string(64 * 1024, 'x') + "&RESULT=OK", {"", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80));
    const QrzReply reply = read_qrz_reply(c.body);
    EXPECT_EQ(reply.result, c.expected.result);
    EXPECT_EQ(reply.reason, c.expected.reason);
    EXPECT_EQ(reply.logid, c.expected.logid);
  }
}

TEST(QrzReply, WhatEachAnswerComesTo) {
  const std::string auth =
      "QRZ refused the API key: check QRZ_API_KEY (the key of this logbook at logbook.qrz.com; the Logbook API "
      "may need a QRZ Logbook subscription)";
  struct Case {
    long status;
    std::string body;
    UploadState state;
    std::string detail;
  } cases[] = {
      {200, "RESULT=OK&LOGID=130877825&COUNT=1", UploadState::sent, "HTTP 200: QRZ took the QSO (LOGID 130877825)"},
      {200, "RESULT=OK", UploadState::sent, "HTTP 200: QRZ took the QSO"},
      {200, "RESULT=REPLACE&LOGID=5&COUNT=1", UploadState::sent, "HTTP 200: QRZ replaced its copy of the QSO (LOGID 5)"},
      {200, "RESULT=FAIL&REASON=Unable to add QSO to database: duplicate&EXTENDED=", UploadState::sent,
       "HTTP 200: QRZ already holds the QSO (Unable to add QSO to database: duplicate)"},
      {200, "STATUS=FAIL&REASON=Duplicate QSO", UploadState::sent, "HTTP 200: QRZ already holds the QSO (Duplicate QSO)"},
      {200, "RESULT=FAIL&REASON=wrong station_callsign for this logbook JA1AB", UploadState::failed,
       "HTTP 200: QRZ refused the QSO: wrong station_callsign for this logbook JA1AB"},
      {200, "RESULT=FAIL", UploadState::failed, "HTTP 200: QRZ refused the QSO: no reason given"},
      {200, "RESULT=AUTH", UploadState::failed, "HTTP 200: " + auth},
      {200, "RESULT=AUTH&REASON=invalid api key", UploadState::failed, "HTTP 200: " + auth + "; QRZ says: invalid api key"},
      {403, "RESULT=AUTH", UploadState::failed, "HTTP 403: " + auth},
      // Another status is a failure (re-sent when asked), whatever the body holds.
      {500, "Internal Server Error\r\nRESULT=OK", UploadState::failed, "HTTP 500: Internal Server Error"},
      {503, "RESULT=OK&LOGID=1", UploadState::failed, "HTTP 503: RESULT=OK&LOGID=1"},
      {502, "", UploadState::failed, "HTTP 502"},
      {200, "RESULT=WAIT&REASON=try later", UploadState::failed, "HTTP 200: QRZ answered RESULT=WAIT; QRZ says: try later"},
      {200, "\n<html>maintenance</html>\n", UploadState::failed, "HTTP 200: no RESULT in QRZ's reply: <html>maintenance</html>"},
      {200, "", UploadState::failed, "HTTP 200: no RESULT in QRZ's reply"},
      // Control characters never reach the outcome.
      {200, "RESULT=FAIL&REASON=bad\x1b[31m%0Adate%07", UploadState::failed, "HTTP 200: QRZ refused the QSO: bad [31m date"},
      {200, "RESULT=OK&LOGID=12%0D%0A34", UploadState::sent, "HTTP 200: QRZ took the QSO (LOGID 12 34)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    const UploadOutcome outcome = qrz_reply_outcome(c.status, c.body);
    EXPECT_EQ(state_name(outcome.state), std::string(state_name(c.state)));
    EXPECT_EQ(outcome.detail, c.detail);
  }
}

}  // namespace
}  // namespace kavrel::uploads
