// Tests of the /satlog request parser: which absent member is named first, the values as the
// console shows them (as received), and the band taken from the uplink.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "formats/input_errors.h"
#include "formats/json.h"
#include "log_server/satlog_request.h"

namespace kavrel::log_server {
namespace {

std::string error_of(const std::string& body) {
  try {
    parse_satlog_request(formats::parse_json(body));
  } catch (const formats::RequestError& e) {
    return e.what();
  }
  return "";
}

TEST(SatlogRequest, NamesTheFirstAbsentMemberInItsOrder) {
  struct Case {
    const char* body;
    const char* error;
  };
  const Case cases[] = {
      {R"({"satellite": "SO-50", "uplinkHz": 1, "downlinkHz": 1})", "Missing field: call"},
      {R"({"call": "Q1AB", "satellite": "SO-50", "uplinkHz": 1, "downlinkHz": 1})", "Missing field: mode"},
      {R"({"call": "Q1AB", "mode": "FM", "uplinkHz": 1})", "Missing field: satellite"},
      {R"({"call": "Q1AB", "mode": "FM", "satellite": "SO-50", "uplinkHz": 1})", "Missing field: downlinkHz"},
      // Present but empty or null passes here: the writer judges the values.
      {R"({"call": "", "mode": null, "satellite": " ", "uplinkHz": "abc", "downlinkHz": null})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(error_of(c.body), c.error);
  }
}

TEST(SatlogRequest, KeepsValuesAsReceivedAndTakesTheBandOfTheUplink) {
  struct Case {
    const char* body;
    std::string call, uplink_text, downlink_text, band;
    bool in_band;
  };
  const Case cases[] = {
      {R"({"call": " q1ab ", "mode": "fm", "satellite": "iss", "uplinkHz": 145900000, "downlinkHz": "435800000"})",
       " q1ab ", "145900000", "435800000", "2m", true},
      {R"({"call": "Q1AB", "mode": "FM", "satellite": "SO-50", "uplinkHz": 435250000.5, "downlinkHz": 145950000, "band": "2m"})",
       "Q1AB", "435250000.5", "145950000", "70cm", true},
      {R"({"call": "Q1AB", "mode": "FM", "satellite": "SO-50", "uplinkHz": 0, "downlinkHz": -1})",
       "Q1AB", "0", "-1", "2m", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const SatlogRequest r = parse_satlog_request(formats::parse_json(c.body));
    EXPECT_EQ(r.qso.call, c.call);
    EXPECT_EQ(r.uplink_text, c.uplink_text);
    EXPECT_EQ(r.downlink_text, c.downlink_text);
    EXPECT_EQ(r.qso.band, c.band);
    EXPECT_EQ(r.uplink_in_band, c.in_band);
    EXPECT_EQ(r.qso.frequency_precision, 3);
    EXPECT_FALSE(r.qso.qso_datetime.has_value());
  }
  // A frequency that is neither number nor text reaches the writer as one it refuses.
  const SatlogRequest r = parse_satlog_request(formats::parse_json(
      R"({"call": "Q1AB", "mode": "FM", "satellite": "SO-50", "uplinkHz": null, "downlinkHz": [1]})"));
  EXPECT_TRUE(std::holds_alternative<logbook::NotAFrequency>(r.qso.uplink_hz));
  EXPECT_TRUE(std::holds_alternative<logbook::NotAFrequency>(r.qso.downlink_hz));
}

}  // namespace
}  // namespace kavrel::log_server
