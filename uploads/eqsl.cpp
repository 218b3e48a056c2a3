// eQSL uploader: the form (EQSL_USER, EQSL_PSWD, Filename=temp.adi), the reply patterns and the
// "eqsl" log channel.
#include "uploads/eqsl.h"

#include <boost/regex.hpp>

#include "text/text.h"
#include "uploads/http_client.h"
#include "uploads/upload_log.h"
#include "uploads/upload_plan.h"

namespace kavrel::uploads {
namespace {
constexpr const char* SECTION = "Logging";
}

std::optional<std::string> extract_warning_message(const std::string& response_text) {
  // "." stops at line ends, as the pattern's dot does not match a line feed.
  static const boost::regex warning("Warning: (.*)", boost::regex::perl | boost::regex::no_mod_s);
  boost::smatch m;
  if (!boost::regex_search(response_text, m, warning, boost::match_not_dot_newline)) return std::nullopt;
  return m[1].str();
}

std::optional<std::map<std::string, std::string>> extract_qso_info(const std::string& response_text) {
  static const boost::regex info(
      R"(From:\s*(.*?)\s*To:\s*(.*?)\s*Date:\s*(\d{8})\s*Time:\s*(\d{4})\s*Band:\s*(\S+)\s*Mode:\s*(\S+)\s*RST:\s*(\S+))",
      boost::regex::perl | boost::regex::no_mod_s);
  boost::smatch m;
  if (!boost::regex_search(response_text, m, info, boost::match_not_dot_newline)) return std::nullopt;
  return std::map<std::string, std::string>{{"From", m[1].str()}, {"To", m[2].str()},
                                            {"Date", m[3].str()}, {"Time", m[4].str()},
                                            {"Band", m[5].str()}, {"Mode", m[6].str()},
                                            {"RST", m[7].str()}};
}

UploadOutcome upload_to_eqsl(const std::string& adif_data, const formats::Settings& settings,
                             const UploaderOptions& options, std::stop_token stop) {
  spdlog::logger& log = options.logs->channel("eqsl", options.log_dir / "eqsl_upload_log.txt");
  // Every logged line passes here: an endpoint or proxy may echo the password.
  auto note = [&](const std::string& message) {
    log_line(log, settings.redact(message, SECTION, true));
  };

  std::vector<FormPart> form = {
      {"EQSL_USER", settings.get(SECTION, "EQSL_USER_ID", ""), std::nullopt},
      {"EQSL_PSWD", settings.get(SECTION, "EQSL_PASSWORD", ""), std::nullopt},
      {"Filename", adif_data, std::string("temp.adi")},
  };
  std::string url = settings.get(SECTION, "EQSL_API_URL", "");

  UploadReply reply;
  try {
    reply = options.https->post_form(url, form, "", true, stop);
  } catch (const HttpError& e) {
    note(std::string("eQSLアップロード中にエラー: ") + e.what());
    if (std::optional<std::string> why = not_configured(Service::eqsl, settings)) return {UploadState::skipped, *why};
    if (stop.stop_requested()) return {UploadState::unknown, e.what()};  // the post may have arrived
    return {UploadState::failed, e.what()};
  }

  // Hidden before anything is taken from it: the success line upper-cases what it quotes.
  std::string text = settings.redact(reply_text(reply), SECTION, true);
  std::string status = "HTTP " + std::to_string(reply.status);
  auto warning = extract_warning_message(text);
  if (warning && !warning->empty()) {
    note("Warning: " + *warning);
    status += ", Warning: " + *warning;
  }
  if (auto qso = extract_qso_info(text)) {
    note("アップロード成功: " + text::upper_ascii((*qso)["From"]) + " -> " + text::upper_ascii((*qso)["To"]) +
         " | " + (*qso)["Date"] + " " + (*qso)["Time"] + " Band: " + text::upper_ascii((*qso)["Band"]));
    return {UploadState::sent, status};
  }
  note("eQSLアップロード後にQSO情報が抽出できませんでした。");
  // No accepted QSO in the reply: what the reply says first tells the operator why.
  return {UploadState::failed, status + ", no QSO in the reply: " + first_nonblank_line(text)};
}

}  // namespace kavrel::uploads
