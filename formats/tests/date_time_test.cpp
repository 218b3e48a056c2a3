// ADIF and ISO 8601 dates and times: the texts written for moments across the calendar's edges,
// and the readers that refuse what is no moment.
#include <gtest/gtest.h>

#include "formats/date_time.h"

namespace kavrel::formats {
namespace {

namespace chrono = std::chrono;

chrono::sys_seconds at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return chrono::sys_days{chrono::year{y} / mo / d} + chrono::hours{h} + chrono::minutes{mi} + chrono::seconds{s};
}

TEST(DateTime, TextsOfMoments) {
  const struct {
    const char* name;
    chrono::sys_seconds moment;
    const char* date;
    const char* time;
    const char* iso;
  } cases[] = {
      {"epoch", at(1970, 1, 1, 0, 0, 0), "19700101", "000000", "1970-01-01T00:00:00"},
      {"leap day", at(2024, 2, 29, 23, 59, 59), "20240229", "235959", "2024-02-29T23:59:59"},
      {"before the epoch", at(1969, 12, 31, 12, 5, 9), "19691231", "120509", "1969-12-31T12:05:09"},
      {"year one", at(1, 1, 1, 0, 0, 1), "00010101", "000001", "0001-01-01T00:00:01"},
      {"last second", at(9999, 12, 31, 23, 59, 59), "99991231", "235959", "9999-12-31T23:59:59"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(adif_date(chrono::floor<chrono::days>(c.moment)), c.date);
    EXPECT_EQ(adif_time(c.moment), c.time);
    EXPECT_EQ(iso_date_time(c.moment), c.iso);
    EXPECT_EQ(parse_iso_date_time(std::string(c.iso) + "Z"), c.moment);
    EXPECT_EQ(parse_adif_date_time(c.date, c.time), c.moment);
  }
  EXPECT_EQ(iso_date_time_ms(chrono::sys_time<chrono::milliseconds>(at(2025, 1, 31, 14, 5, 9)) + chrono::milliseconds(42)),
            "2025-01-31T14:05:09.042");
  EXPECT_EQ(parse_adif_date_time("20250131", "1405"), at(2025, 1, 31, 14, 5, 0));
}

TEST(DateTime, TextsThatAreNoMoment) {
  for (const char* iso : {"", "2025-01-31", "2025-01-31 14:05:09", "2025-02-30T10:00:00", "2025-01-31T24:00:00",
                          "2025-01-31T10:60:00", "2025-1-31T10:00:00Z", "20x5-01-31T10:00:00"}) {
    SCOPED_TRACE(iso);
    EXPECT_EQ(parse_iso_date_time(iso), std::nullopt);
  }
  const struct {
    const char* date;
    const char* time;
  } adif[] = {{"2025013", "1405"}, {"20250131", "14"}, {"20250131", "14051"}, {"20251301", "1405"},
              {"20250131", "2400"}, {"2025O131", "1405"}, {"20250131", "14:5"}};
  for (const auto& c : adif) {
    SCOPED_TRACE(std::string(c.date) + " " + c.time);
    EXPECT_EQ(parse_adif_date_time(c.date, c.time), std::nullopt);
  }
  EXPECT_EQ(civil_day(2023, 2, 29), std::nullopt);
  EXPECT_NE(civil_day(2024, 2, 29), std::nullopt);
}

}  // namespace
}  // namespace kavrel::formats
