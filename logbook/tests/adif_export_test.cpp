// The export's record writer: each stored value written so that the monthly logs' reader reads
// it back whole, lengths in code points, and the header as ADIF lays it out.
#include <gtest/gtest.h>

#include "logbook/adif.h"
#include "logbook/adif_export.h"

namespace kavrel::logbook {
namespace {

TEST(AdifExport, ValuesAreWrittenSoThatTheyReadBackWhole) {
  struct Case {
    const char* column;
    FieldValue stored;
    const char* written;  // the field as written; "" : no field
    const char* read;     // what the reader reads back
  } cases[] = {
      {"name", std::string("Taro \xE5\xA4\xAA\xE9\x83\x8E"), "<NAME:7>Taro \xE5\xA4\xAA\xE9\x83\x8E", "Taro \xE5\xA4\xAA\xE9\x83\x8E"},
      {"qth", std::string("line one\r\nline two"), "<QTH:18>line one  line two", "line one  line two"},
      {"call", std::string("X<script>alert(1)</script>"), "<CALL:25>X script alert(1) /script", "X script alert(1) /script"},
      {"gridsquare", std::string("  FN31 "), "<GRIDSQUARE:4>FN31", "FN31"},
      {"name", std::string("\t"), "", ""},
      {"dxcc", 291.0, "<DXCC:3>291", "291"},
      {"cqz", std::int64_t{5}, "<CQZ:1>5", "5"},
      {"itu", 8.0, "<ITUZ:1>8", "8"},
      {"freq", 435.25, "<FREQ:6>435.25", "435.25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    QsoRecord row;
    row.set("call", std::string("W1AW"));
    row.set("qso_date", std::string("20250110"));
    row.set("time_on", std::string("1200"));
    row.set(c.column, c.stored);
    std::string out;
    append_export_record(out, row, {{"APP_KAVREL_ROWID", "7"}});
    ASSERT_TRUE(out.ends_with(" <APP_KAVREL_ROWID:1>7 <EOR>\n")) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
    if (*c.written) EXPECT_NE(out.find(c.written), std::string::npos) << out;
    const AdiScan scan = scan_adi_record(out.substr(0, out.find("<EOR>")));
    EXPECT_EQ(scan.damage, "");
    const std::string adif = std::string(c.column) == "itu" ? "ituz" : c.column;
    EXPECT_EQ(scan.fields.text(adif), c.read);
  }
}

// A row stored with the controller's mode name is exported with ADIF's MODE and SUBMODE; a row
// that has its SUBMODE, or whose mode is ADIF's own or unknown, as stored.
TEST(AdifExport, ModesAreWrittenAsAdifsEnumerationNamesThem) {
  struct Case {
    const char *mode, *submode, *written;
  } cases[] = {
      {"USB", "", "<MODE:3>SSB <SUBMODE:3>USB"},
      {"FT4", "", "<MODE:4>MFSK <SUBMODE:3>FT4"},
      {"SSB", "LSB", "<MODE:3>SSB <SUBMODE:3>LSB"},
      {"FM", "", "<MODE:2>FM <BAND"},
      {"NFM", "", "<MODE:3>NFM <BAND"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    QsoRecord row;
    row.set("call", std::string("W1AW"));
    row.set("mode", std::string(c.mode));
    if (*c.submode) row.set("submode", std::string(c.submode));
    row.set("band", std::string("2M"));
    std::string out;
    append_export_record(out, row, {});
    EXPECT_NE(out.find(c.written), std::string::npos) << out;
  }
}

TEST(AdifExport, TheHeaderOpensWithTextAndEndsWithEoh) {
  const std::chrono::sys_seconds created = std::chrono::sys_days{std::chrono::year{2025} / 1 / 31} + std::chrono::hours{14} +
                                           std::chrono::minutes{5} + std::chrono::seconds{9};
  EXPECT_EQ(adif_export_header("1.2.3", created),
            "Kavrel logbook export, created 20250131 140509 UTC\n<ADIF_VER:5>3.1.4\n<PROGRAMID:6>Kavrel\n"
            "<PROGRAMVERSION:5>1.2.3\n<CREATED_TIMESTAMP:15>20250131 140509\n<EOH>\n");
}

}  // namespace
}  // namespace kavrel::logbook
