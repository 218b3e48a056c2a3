// LoTW's report reader and the matcher, as tables of reply texts and logbook rows; no sockets.
#include <gtest/gtest.h>

#include "uploads/lotw_report.h"

namespace kavrel::uploads {
namespace {

// A record as LoTW writes it: lower-case <eor>, one field a line.
std::string record(const std::string& fields) { return fields + "\n<eor>\n"; }

const std::string kHeader =
    "ARRL Logbook of the World Status Report\nGenerated at 2025-02-01 10:00:00\n"
    "<PROGRAMID:4>LoTW\n<APP_LoTW_LASTQSL:19>2025-01-31 23:59:58\n<APP_LoTW_NUMREC:1>1\n<eoh>\n";
const std::string kConfirmed =
    "<CALL:5>w1aw\n<BAND:4>70CM\n<FREQ:8>435.2500\n<MODE:2>FM\n<APP_LoTW_MODEGROUP:5>PHONE\n"
    "<QSO_DATE:8>20250131\n<TIME_ON:6>140509\n<PROP_MODE:3>SAT\n<SAT_NAME:5>so-50\n<BAND_RX:2>2m\n"
    "<QSL_RCVD:1>Y\n<QSLRDATE:8>20250201\n<GRIDSQUARE:6>FN31pr\n<STATE:2>CT\n<DXCC:3>291\n"
    "<COUNTRY:24>UNITED STATES OF AMERICA\n<APP_LoTW_DXCC_ENTITY_STATUS:7>Current\n<CQZ:2>05\n<ITUZ:2>08\n";

TEST(LotwReport, ReadsHeaderAndRecords) {
  const auto report = parse_lotw_report(kHeader + record(kConfirmed) + "<APP_LoTW_EOF>\r\n");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->last_qsl, "2025-01-31 23:59:58");
  EXPECT_EQ(report->last_qsorx, "");
  ASSERT_EQ(report->records.size(), 1u);
  const LotwRecord& r = report->records[0];
  LotwRecord expected{"W1AW",  "20250131", "140509", "70cm",    "2m",    "FM", "SO-50", "SAT", "Y",
                      "20250201", "FN31pr", "",      "CT",     "291",   "UNITED STATES OF AMERICA", "05", "08",
                      "Current"};
  EXPECT_EQ(r, expected);
  EXPECT_TRUE(report->skipped.empty());  // the end mark is no record
  EXPECT_TRUE(report->whole);
}

// LoTW ends a whole report with <APP_LoTW_EOF>; its header's APP_LoTW_NUMREC counts the records.
TEST(LotwReport, WholeOnlyWithTheEndMarkAndTheCountOfTheHeader) {
  const std::string header = "<APP_LoTW_NUMREC:1>2\r\n<eoh>\r\n";
  const std::string two = record(kConfirmed) + record(kConfirmed);
  struct Row {
    std::string name, body;
    bool whole;
    std::size_t records, skipped;
  } rows[] = {
      {"end mark", header + two + "<APP_LoTW_EOF>\r\n", true, 2, 0},
      {"end mark in lower case, no count", "<eoh>" + two + "<app_lotw_eof>", true, 2, 0},
      {"no end mark", header + two, false, 2, 0},
      {"cut inside a record", header + record(kConfirmed) + kConfirmed.substr(0, 40), false, 1, 1},
      {"text after the end mark", header + two + "<APP_LoTW_EOF>\r\n<html>", false, 2, 0},
      {"count differs", header + record(kConfirmed) + "<APP_LoTW_EOF>", false, 1, 0},
      {"torn record before the end mark", header + record(kConfirmed) + "<CALL:4>K1AB<APP_LoTW_EOF>", true, 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto report = parse_lotw_report(row.body);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->whole, row.whole);
    EXPECT_EQ(report->records.size(), row.records);
    EXPECT_EQ(report->skipped.size(), row.skipped);
  }
}

// The reader takes the stream in chunks of 64 KiB: a mark across a chunk's end is still a mark.
TEST(LotwReport, MarksAcrossTheReadersChunks) {
  for (const std::string mark : {"<eor>", "<APP_LoTW_EOF>"}) {
    for (std::size_t before = 0; before <= mark.size(); ++before) {
      SCOPED_TRACE(mark + " with " + std::to_string(before) + " byte(s) in the first chunk");
      std::string body = kHeader + (mark == "<eor>" ? kConfirmed : record(kConfirmed));
      body += std::string(65536 - before - body.size(), ' ') + mark;
      if (mark == "<eor>") body += "\n<APP_LoTW_EOF>";
      const auto report = parse_lotw_report(body);
      ASSERT_TRUE(report);
      EXPECT_EQ(report->records.size(), 1u);
      EXPECT_TRUE(report->skipped.empty());
      EXPECT_TRUE(report->whole);
    }
  }
}

TEST(LotwReport, ReplyWithoutEndOfHeaderIsARefusal) {
  for (const std::string body : {"", "<html><body>Username/password incorrect</body></html>",
                                 "<CALL:4>W1AW <QSO_DATE:8>20250131 <TIME_ON:4>1405 <eor>"}) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(parse_lotw_report(body));
  }
}

TEST(LotwReport, SinceValuesAreTakenOnlyAsRealDatesAndTimesNotAfterTomorrow) {
  const std::int64_t now = *qso_epoch_seconds("20250201", "235959");  // tomorrow is 2025-02-02 (UTC)
  struct Row {
    std::string value;
    bool taken;
  } rows[] = {
      {"2025-01-31", true},
      {"2025-01-31 23:59:58", true},
      {"1900-01-01", true},
      {"2024-02-29 00:00:00", true},
      {"2025-02-02 23:59:59", true},
      {"2025-02-03", false},
      {"9999-99-99", false},
      {"2025-02-30", false},
      {"2023-02-29", false},
      {"2025-13-01", false},
      {"2025-01-31 24:00:00", false},
      {"2025-01-31 23:60:00", false},
      {"2025-1-31", false},
      {"2025-01-31T23:59:58", false},
      {"2025-01-31 23:59:58&login=x", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(is_lotw_since_value(row.value, now), row.taken);
    const std::string header = "<APP_LoTW_LASTQSORX:" + std::to_string(row.value.size()) + ">" + row.value + "<EOH>";
    const auto report = parse_lotw_report(header, now);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->last_qsorx, row.taken ? row.value : "");
  }
}

TEST(LotwReport, UnreadableRecordIsSkippedWithItsNameAndTheRestKept) {
  struct Row {
    std::string name;
    std::string fields;
    std::string skipped;  // the line's text after "record 1"
  } rows[] = {
      {"no date", "<CALL:4>K1AB<BAND:2>2m<MODE:2>FM<TIME_ON:4>1405", " (K1AB): no QSO_DATE value"},
      {"bad date", "<CALL:4>K1AB<BAND:2>2m<MODE:2>FM<QSO_DATE:8>20250231<TIME_ON:4>1405",
       " (K1AB): QSO_DATE 20250231 TIME_ON 1405 is not a time"},
      {"bad time", "<CALL:4>K1AB<BAND:2>2m<MODE:2>FM<QSO_DATE:8>20250131<TIME_ON:5>14051",
       " (K1AB): QSO_DATE 20250131 TIME_ON 14051 is not a time"},
      {"no band", "<CALL:4>K1AB<MODE:2>FM<QSO_DATE:8>20250131<TIME_ON:4>1405", " (K1AB): no BAND value"},
      {"no mode", "<CALL:4>K1AB<BAND:2>2m<QSO_DATE:8>20250131<TIME_ON:4>1405", " (K1AB): no MODE value"},
      {"control character", "<CALL:4>K1AB<BAND:2>2m<MODE:2>FM<QSO_DATE:8>20250131<TIME_ON:4>1405<STATE:2>C\x1b",
       " (K1AB): the value of STATE holds a control character"},
      {"too long", "<CALL:4>K1AB<BAND:2>2m<MODE:2>FM<QSO_DATE:8>20250131<TIME_ON:4>1405<COUNTRY:300>" +
                       std::string(300, 'x'),
       " (K1AB): the value of COUNTRY is too long"},
      {"torn", "<CALL:4>K1AB<BAND:2>2m<MODE:2>FM<QSO_DATE:8>20250131<TIME_ON:9>1405",
       " (K1AB): torn record: the value of field time_on runs past the end of the record"},
      {"longer than a record may be", "<CALL:4>K1AB<BAND:2>2m<MODE:2>FM<QSO_DATE:8>20250131<TIME_ON:4>1405" +
                                          std::string(70000, ' '),
       " (K1AB): longer than 65536 bytes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto report = parse_lotw_report(kHeader + record(row.fields) + record(kConfirmed));
    ASSERT_TRUE(report);
    ASSERT_EQ(report->skipped.size(), 1u);
    EXPECT_EQ(report->skipped[0], "record 1" + row.skipped);
    ASSERT_EQ(report->records.size(), 1u);
    EXPECT_EQ(report->records[0].call, "W1AW");
  }
}

TEST(LotwReport, MarksAreReadInAnyCaseAndATailWithoutEndIsNamed) {
  const auto report = parse_lotw_report("<EoH>" + kConfirmed + "<EOR>" + kConfirmed + "<Eor>\r\n<CALL:4>K1AB<BAND:2>2m");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->records.size(), 2u);
  ASSERT_EQ(report->skipped.size(), 1u);
  EXPECT_EQ(report->skipped[0], "record 3 (K1AB): no <EOR> at its end");
}

TEST(LotwReport, EpochSecondsOfDateAndTime) {
  EXPECT_EQ(qso_epoch_seconds("19700101", "0000"), 0);
  EXPECT_EQ(qso_epoch_seconds("20240229", "235959"), 1709251199);
  EXPECT_FALSE(qso_epoch_seconds("20230229", "0000"));
  EXPECT_FALSE(qso_epoch_seconds("20240101", "2400"));
  EXPECT_FALSE(qso_epoch_seconds("2024-01-01", "0000"));
}

LotwRecord lotw(const std::string& call, const std::string& time, const std::string& sat, const std::string& band) {
  LotwRecord r;
  r.call = call;
  r.qso_date = "20250131";
  r.time_on = time;
  r.band = band;
  r.mode = "FM";
  r.sat_name = sat;
  r.prop_mode = "SAT";
  return r;
}

LogbookSatRow row(std::int64_t id, const std::string& call, const std::string& time, const std::string& sat,
                  const std::string& band, std::optional<double> freq = std::nullopt,
                  const std::string& prop_mode = "SAT") {
  return {id, call, "20250131", time, band, "FM", sat, prop_mode, freq};
}

TEST(LotwMatcher, LotwsRuleAsATable) {
  const LotwMatcher matcher({
      row(1, "w1aw", "140509", "SO-50", "2m"),
      row(2, "W1AW", "140530", "AO-91", "70cm"),
      row(3, "K1AB", "120000", "SO-50", "2m"),
      row(4, "K1AB", "122000", "SO-50", "2m"),
      row(5, "N0CALL", "100000", "ISS", "2m", 145.825, "TR"),
      row(6, "JA1XYZ", "0800", "SO-50", "2m", 435.25),      // stored as 2m before BAND came from the uplink
      row(7, "JA1XYZ", "0900", "SO-50", "2m", 145.85),
      row(8, "VK2AB", "230000", "RS-44", "2m"),
      row(9, "VK2AB", "230000", "RS-44", "2m"),
  });
  struct Row {
    std::string name;
    LotwRecord record;
    std::optional<std::int64_t> id;
  } rows[] = {
      {"same call, satellite, minute", lotw("W1AW", "1405", "SO-50", "2m"), 1},
      {"same call and minute, the other satellite", lotw("W1AW", "1405", "AO-91", "70cm"), 2},
      {"satellite differs from every row", lotw("W1AW", "1405", "RS-44", "2m"), std::nullopt},
      {"band differs", lotw("W1AW", "1405", "SO-50", "70cm"), std::nullopt},
      {"nearest of two within the window", lotw("K1AB", "1212", "SO-50", "2m"), 4},
      {"30 minutes after is inside", lotw("K1AB", "125000", "SO-50", "2m"), 4},
      {"31 minutes after is outside", lotw("K1AB", "125100", "SO-50", "2m"), std::nullopt},
      {"30 minutes before is inside", lotw("K1AB", "113000", "SO-50", "2m"), 3},
      {"logbook row not SAT", lotw("N0CALL", "1000", "ISS", "2m"), std::nullopt},
      {"stored 2m row with a 70cm uplink", lotw("JA1XYZ", "0805", "SO-50", "70cm"), 6},
      {"stored 2m row with a 2m uplink only as 2m", lotw("JA1XYZ", "0900", "SO-50", "70cm"), std::nullopt},
      {"a tie goes to the lower id", lotw("VK2AB", "2300", "RS-44", "2m"), 8},
      {"unknown call", lotw("G0ABC", "1405", "SO-50", "2m"), std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const LogbookSatRow* found = matcher.match(r.record);
    if (r.id) {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->id, *r.id);
    } else {
      EXPECT_EQ(found, nullptr) << found->id;
    }
  }
  LotwRecord not_sat = lotw("W1AW", "1405", "SO-50", "2m");
  not_sat.prop_mode = "";
  EXPECT_EQ(matcher.match(not_sat), nullptr);
}

}  // namespace
}  // namespace kavrel::uploads
