// Club Log uploader: console debug lines, the form (email, callsign, password, api,
// file=upload.adi) with User-Agent "Mozilla/5.0", and the "clublog" log channel.
#include "uploads/clublog.h"

#include <vector>

#include "logbook/adif_reader.h"
#include "platform/console.h"
#include "text/text.h"
#include "uploads/http_client.h"
#include "uploads/upload_log.h"
#include "uploads/upload_plan.h"

namespace kavrel::uploads {
namespace {
constexpr const char* SECTION = "Logging";
constexpr const char* USER_AGENT = "Mozilla/5.0";
}  // namespace

std::string last_adif_record(const std::string& adif_data) {
  std::string text = text::trim(adif_data);
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find("<EOR>", pos)) != std::string::npos; pos = hit + 5) {
    pieces.push_back(text.substr(pos, hit - pos));
  }
  pieces.push_back(text.substr(pos));
  std::string record = pieces.size() >= 2 ? pieces[pieces.size() - 2] : pieces.back();
  return text::trim(text::line_feeds_to_blanks(record));
}

UploadOutcome upload_to_clublog(const std::string& adif_data, const formats::Settings& settings,
                                const UploaderOptions& options, std::stop_token stop) {
  spdlog::logger& log = options.logs->channel("clublog", options.log_dir / "clublog_upload_log.txt");
  // Every console and log line passes here: an endpoint or proxy may echo the form.
  auto hidden = [&](const std::string& text) { return settings.redact(text, SECTION, true); };
  auto note = [&](const std::string& message) { log_line(log, hidden(message)); };
  try {
    auto email = settings.get(SECTION, "CLUBLOG_EMAIL");
    auto callsign = settings.get(SECTION, "clublog_call");
    std::string url = settings.get(SECTION, "CLUBLOG_API_URL", "");
    std::vector<FormPart> form = {
        {"email", email.value_or(""), std::nullopt},
        {"callsign", callsign.value_or(""), std::nullopt},
        {"password", settings.get(SECTION, "CLUBLOG_PASSWORD", ""), std::nullopt},
        {"api", settings.get(SECTION, "CLUBLOG_API_KEY", ""), std::nullopt},
        {"file", adif_data, std::string("upload.adi")},
    };

    platform::console_out(hidden("DEBUG email = " + email.value_or("None")));
    platform::console_out(hidden("DEBUG callsign = " + callsign.value_or("None")));
    platform::console_out(hidden("DEBUG URL = " + url));
    platform::console_write_bright_red("DEBUG ADIF CONTENT =\n " + hidden(adif_data) + " ");

    UploadReply reply;
    try {
      reply = options.https->post_form(url, form, USER_AGENT, false, stop);
    } catch (const HttpError& e) {
      note(std::string("Clublogアップロード中にエラー: ") + e.what());
      if (std::optional<std::string> why = not_configured(Service::clublog, settings)) return {UploadState::skipped, *why};
      if (stop.stop_requested()) return {UploadState::unknown, e.what()};  // the post may have arrived
      return {UploadState::failed, e.what()};
    }

    std::string body = hidden(reply_text(reply));
    if (reply.body_size > reply.body.size()) {
      body += " [" + std::to_string(reply.body_size - reply.body.size()) + " more bytes not shown]";
    }
    platform::console_out("STATUS = " + std::to_string(reply.status));
    platform::console_write("BODY = " + body + "\n");   // a body of several lines stays so
    note("HTTP STATUS = " + std::to_string(reply.status));
    UploadOutcome outcome{reply.status == 200 ? UploadState::sent : UploadState::failed,
                          "HTTP " + std::to_string(reply.status)};
    if (std::string first = first_nonblank_line(body); !first.empty()) outcome.detail += ": " + first;

    if (reply.status == 200) {
      const std::string record = last_adif_record(adif_data);
      logbook::QsoRecord qso = options.dxcc ? logbook::parse_adi_entry(record, *options.dxcc)
                                            : logbook::parse_adi_entry_no_lookup(record);
      note("アップロード成功: " + text::upper_ascii(qso.text("station_callsign")) + " -> " +
           text::upper_ascii(qso.text("call")) + " | " + qso.text("qso_date") + " " +
           text::utf8_prefix(qso.text("time_on"), 4) + " Band: " + text::upper_ascii(qso.text("band")));
    }
    return outcome;
  } catch (const std::exception& e) {
    note(std::string("Clublog処理中に一般エラー: ") + e.what());
    return {UploadState::failed, e.what()};
  }
}

}  // namespace kavrel::uploads
