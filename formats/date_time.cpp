// Calendar arithmetic on the clock's count (std::chrono's civil calendar), so every text is the
// same under any TZ; the digits are written by snprintf.
#include "formats/date_time.h"

#include <cstdio>

namespace kavrel::formats {

namespace chrono = std::chrono;

namespace {

// Whole decimal digits of text[pos, pos + n), or -1.
int digits_at(std::string_view text, std::size_t pos, std::size_t n) {
  if (pos + n > text.size()) return -1;
  int value = 0;
  for (char c : text.substr(pos, n)) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

CivilTime civil_time(chrono::sys_seconds moment) {
  const auto day_start = chrono::floor<chrono::days>(moment);
  const chrono::year_month_day ymd{day_start};
  const chrono::hh_mm_ss<chrono::seconds> hms{moment - day_start};
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
          static_cast<unsigned>(hms.hours().count()), static_cast<unsigned>(hms.minutes().count()),
          static_cast<unsigned>(hms.seconds().count())};
}

std::string adif_date(chrono::sys_days day) {
  const chrono::year_month_day ymd{day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return text;
}

std::string adif_time(chrono::sys_seconds moment) {
  const CivilTime t = civil_time(moment);
  char text[16];
  std::snprintf(text, sizeof text, "%02u%02u%02u", t.hour, t.minute, t.second);
  return text;
}

std::string iso_date_time(chrono::sys_seconds moment) {
  const CivilTime t = civil_time(moment);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return text;
}

std::string iso_date_time_ms(chrono::sys_time<chrono::milliseconds> moment) {
  const auto seconds = chrono::floor<chrono::seconds>(moment);
  char millis[8];
  std::snprintf(millis, sizeof millis, ".%03d", static_cast<int>((moment - seconds).count()));
  return iso_date_time(seconds) + millis;
}

std::optional<chrono::sys_days> civil_day(int year, unsigned month, unsigned day) {
  const chrono::year_month_day date{chrono::year{year}, chrono::month{month}, chrono::day{day}};
  if (!date.ok()) return std::nullopt;
  return chrono::sys_days{date};
}

std::optional<chrono::sys_seconds> civil_moment(int year, int month, int day, int hour, int minute, int second) {
  if (year < 0 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 59) {
    return std::nullopt;
  }
  const std::optional<chrono::sys_days> date =
      civil_day(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  if (!date) return std::nullopt;
  return *date + chrono::hours{hour} + chrono::minutes{minute} + chrono::seconds{second};
}

std::optional<chrono::sys_seconds> parse_iso_date_time(std::string_view text) {
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  return civil_moment(digits_at(text, 0, 4), digits_at(text, 5, 2), digits_at(text, 8, 2), digits_at(text, 11, 2),
                      digits_at(text, 14, 2), digits_at(text, 17, 2));
}

std::optional<chrono::sys_seconds> parse_adif_date_time(std::string_view date, std::string_view time) {
  if (date.size() != 8 || (time.size() != 4 && time.size() != 6)) return std::nullopt;
  return civil_moment(digits_at(date, 0, 4), digits_at(date, 4, 2), digits_at(date, 6, 2), digits_at(time, 0, 2),
                      digits_at(time, 2, 2), time.size() == 6 ? digits_at(time, 4, 2) : 0);
}

}  // namespace kavrel::formats
