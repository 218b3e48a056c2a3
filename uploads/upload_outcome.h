// What one upload of one QSO to one service came to, as the uploaders return it to the worker
// and the upload ledger stores it. Plain values; any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kavrel::uploads {

// The four online logbooks, in the order the worker runs them.
enum class Service { lotw, eqsl, clublog, qrz };
inline constexpr std::array<Service, 4> ALL_SERVICES = {Service::lotw, Service::eqsl, Service::clublog, Service::qrz};

// queued: waiting in the worker's queue; sending: the request or TQSL has started and its outcome
// is not in yet; sent: the service took it; failed: tried and not taken (or not confirmed);
// skipped: the service is not configured; dropped: the server stopped first; unknown: the server
// stopped or died while sending, so the upload may have arrived; accepted: LoTW's report holds
// the QSO; confirmed: LoTW reports the partner's confirmation; unknown_satellite: not sent to
// LoTW, as SAT_NAME is not in the satellite list of TQSL's configuration (a re-send checks again).
enum class UploadState { queued, sending, sent, failed, skipped, dropped, unknown, accepted, confirmed,
                         unknown_satellite };

// "LoTW", "eQSL", "ClubLog", "QRZ": the names the ledger, the console and the HTTP API use.
const char* service_name(Service service);
std::optional<Service> service_from_name(std::string_view name);
// "queued", "sending", "sent", "failed", "skipped", "dropped", "unknown", "accepted", "confirmed",
// "unknown_satellite".
const char* state_name(UploadState state);
std::optional<UploadState> state_from_name(std::string_view name);

struct UploadOutcome {
  UploadState state = UploadState::failed;
  std::string detail;  // one line: TQSL's code and its own error lines, or the HTTP status and message
};

// text cut to one line for an outcome: control characters (line ends included) become blanks,
// runs of blanks one blank, trimmed, at most max_chars code points (an ellipsis marks a cut).
std::string outcome_line(std::string_view text, std::size_t max_chars = 200);

// The first line of text that holds more than blanks, or empty text.
std::string first_nonblank_line(std::string_view text);

}  // namespace kavrel::uploads
