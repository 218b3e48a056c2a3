// Fuzz target: the QRZ Logbook API's reply, read from the network. The first byte picks the HTTP
// status, the rest is the body. The outcome is sent or failed, its detail one bounded line of
// valid UTF-8 without control characters, and "sent" only for an answer of a 2xx status.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "text/text.h"
#include "uploads/qrz_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const long STATUSES[] = {200, 201, 204, 302, 400, 403, 404, 500, 503, 0};
  const long status = STATUSES[data[0] % (sizeof STATUSES / sizeof STATUSES[0])];
  const std::string_view body = fuzz::as_text(data + 1, size - 1);
  const kavrel::uploads::QrzReply reply = kavrel::uploads::read_qrz_reply(body);
  fuzz::require(reply.reason.size() <= 64 * 1024 && reply.logid.size() <= 64 * 1024, "members come from the read part");
  const kavrel::uploads::UploadOutcome outcome = kavrel::uploads::qrz_reply_outcome(status, body);
  using kavrel::uploads::UploadState;
  fuzz::require(outcome.state == UploadState::sent || outcome.state == UploadState::failed, "sent or failed");
  fuzz::require(outcome.state != UploadState::sent || (status >= 200 && status <= 299), "sent only on a 2xx status");
  fuzz::require(outcome.detail.size() <= 2048, "a bounded detail");
  const std::string_view detail = outcome.detail;
  for (std::size_t i = 0; i < detail.size();) {
    char32_t cp = 0;
    const std::size_t len = kavrel::text::utf8_sequence_length(detail.substr(i), &cp);
    fuzz::require(len > 0, "the detail is UTF-8");
    fuzz::require(!kavrel::text::is_control_character(cp), "the detail holds no control character");
    i += len;
  }
  return 0;
}
