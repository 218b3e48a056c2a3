// The date and time texts of the logbook and the uploads: ADIF's QSO_DATE (YYYYMMDD) and TIME_ON
// (HHMMSS), ISO 8601 moments ("2025-01-31T14:05:09", with or without milliseconds), and the
// calendar checks behind them. All in UTC, or in whatever zone the caller shifted the moment to:
// nothing here reads the process's time zone. Pure; any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kavrel::formats {

// A moment's calendar date and time of day (proleptic Gregorian calendar).
struct CivilTime {
  int year = 1970;
  unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
CivilTime civil_time(std::chrono::sys_seconds moment);

// YYYYMMDD: the year in at least four digits (a year below 0 with its sign).
std::string adif_date(std::chrono::sys_days day);
// HHMMSS of the moment's time of day.
std::string adif_time(std::chrono::sys_seconds moment);

// "YYYY-MM-DDTHH:MM:SS" of the moment, no zone written (the caller adds "Z" or "+00:00").
std::string iso_date_time(std::chrono::sys_seconds moment);
// The same with milliseconds: "YYYY-MM-DDTHH:MM:SS.mmm".
std::string iso_date_time_ms(std::chrono::sys_time<std::chrono::milliseconds> moment);

// The day of a calendar date; nullopt when it is no date (month 1 to 12, a day of that month).
std::optional<std::chrono::sys_days> civil_day(int year, unsigned month, unsigned day);
// The moment of a calendar date and time of day; nullopt when any part is negative or out of its
// range (hour 0 to 23, minute and second 0 to 59, a date civil_day accepts).
std::optional<std::chrono::sys_seconds> civil_moment(int year, int month, int day, int hour, int minute,
                                                     int second);

// "YYYY-MM-DDTHH:MM:SS" and anything after it (fractions, a zone: not read); nullopt for any
// other text.
std::optional<std::chrono::sys_seconds> parse_iso_date_time(std::string_view text);
// ADIF's date YYYYMMDD and time HHMM or HHMMSS as one moment; nullopt when either is malformed.
std::optional<std::chrono::sys_seconds> parse_adif_date_time(std::string_view date, std::string_view time);

}  // namespace kavrel::formats
