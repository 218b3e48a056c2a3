// QRZ.com Logbook uploader: the form (KEY, ACTION=INSERT, ADIF) with User-Agent "Kavrel", the
// "qrz" log channel and the console line of a failure.
#include "uploads/qrz.h"

#include <optional>
#include <utility>
#include <vector>

#include "logbook/adif.h"
#include "platform/console.h"
#include "text/text.h"
#include "uploads/http_client.h"
#include "uploads/upload_log.h"
#include "uploads/upload_plan.h"

namespace kavrel::uploads {
namespace {
constexpr const char* SECTION = "Logging";
constexpr const char* USER_AGENT = "Kavrel";

// "W1AW 20250131 1405 2M": the QSO that a log or console line is about.
std::string qso_label(const std::string& record) {
  const logbook::QsoRecord fields = logbook::read_adi_fields(text::line_feeds_to_blanks(record));
  return outcome_line(text::upper_ascii(fields.text("call")) + " " + fields.text("qso_date") + " " +
                      text::utf8_prefix(fields.text("time_on"), 4) + " " + text::upper_ascii(fields.text("band")));
}

}  // namespace

UploadOutcome upload_to_qrz(const std::string& adif_data, const formats::Settings& settings,
                            const UploaderOptions& options, std::stop_token stop) {
  // Off without a key: nothing is posted and no log file is made.
  if (std::optional<std::string> why = not_configured(Service::qrz, settings)) return {UploadState::skipped, *why};
  const std::string key = text::trim(settings.get(SECTION, "QRZ_API_KEY", ""));
  const std::string url = text::trim(settings.get(SECTION, "QRZ_API_URL", QRZ_DEFAULT_API_URL));
  // Every text shown passes here: an endpoint or proxy may echo the form, the key percent-encoded.
  const std::vector<std::string> key_forms = {key, url_query({{"", key}}).substr(1)};
  auto hidden = [&](std::string text) {
    for (const std::string& form : key_forms) {
      for (std::size_t at; !form.empty() && (at = text.find(form)) != std::string::npos;) {
        text.replace(at, form.size(), "[REDACTED]");
      }
    }
    return settings.redact(std::move(text), SECTION, true);
  };
  spdlog::logger& log = options.logs->channel("qrz", options.log_dir / "qrz_upload_log.txt");
  const std::string record = text::trim(adif_data);
  const std::string about = hidden(qso_label(record));
  auto report = [&](const UploadOutcome& outcome) {
    log_line(log, hidden(about + ": " + state_name(outcome.state) + ": " + outcome.detail));
    if (outcome.state == UploadState::failed) {
      platform::console_out(hidden("[QRZ] " + about + " not uploaded: " + outcome.detail));
    }
  };

  UploadReply reply;
  try {
    reply = options.https->post_urlencoded(url, {{"KEY", key}, {"ACTION", "INSERT"}, {"ADIF", record}},
                                           USER_AGENT, false, stop);
  } catch (const HttpError& e) {
    // The post may have arrived when a stop cut it.
    const UploadOutcome outcome{stop.stop_requested() ? UploadState::unknown : UploadState::failed,
                                outcome_line(hidden(e.what()))};
    report(outcome);
    return outcome;
  }
  // Hidden before anything is taken from it.
  UploadOutcome outcome = qrz_reply_outcome(reply.status, hidden(reply_text(reply)));
  outcome.detail = hidden(std::move(outcome.detail));
  report(outcome);
  return outcome;
}

}  // namespace kavrel::uploads
