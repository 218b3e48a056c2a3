// The settings each uploader needs before it can run.
#include "uploads/upload_plan.h"

#include <exception>

#include "text/text.h"

namespace kavrel::uploads {
namespace {
constexpr const char* SECTION = "Logging";

bool blank(const formats::Settings& settings, const char* key, const char* fallback = "") {
  return text::trim(settings.get(SECTION, key, fallback)).empty();
}
}  // namespace

std::optional<std::string> not_configured(Service service, const formats::Settings& settings) {
  try {
    switch (service) {
      case Service::lotw:
        if (blank(settings, "TQSL_PATH") || blank(settings, "TQSL_LOCATION")) {
          return "TQSL_PATH or TQSL_LOCATION not set";
        }
        return std::nullopt;
      case Service::eqsl:
        if (blank(settings, "EQSL_API_URL")) return "EQSL_API_URL not set";
        return std::nullopt;
      case Service::clublog:
        if (blank(settings, "CLUBLOG_API_URL")) return "CLUBLOG_API_URL not set";
        return std::nullopt;
      case Service::qrz:
        if (blank(settings, "QRZ_API_KEY")) return "QRZ_API_KEY not set";
        if (blank(settings, "QRZ_API_URL", QRZ_DEFAULT_API_URL)) return "QRZ_API_URL not set";
        return std::nullopt;
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace kavrel::uploads
