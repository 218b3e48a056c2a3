// Tests of manual QSO entry: the date/time normalisers, the validation order and messages, and
// the recording (monthly ADIF log, logbook row, duplicate refusal under the manual lock).
#include <gtest/gtest.h>

#include "sqlite/database.h"
#include "test_support/database_rows.h"
#include "test_support/scratch_dir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "formats/input_errors.h"
#include "log_server/manual_entry.h"
#include "log_server/manual_request.h"
#include "log_server/routes.h"
#include "log_server/time_context.h"
#include "logbook/logbook.h"
#include "logbook/logbook_db.h"
#include "logbook/logbook_paths.h"
#include "logbook/logbook_writer.h"
#include "platform/platform.h"
#include "text/text.h"
#include "uploads/upload_worker.h"

namespace kavrel::log_server {
using formats::JsonObject;
using formats::JsonValue;
using formats::to_json;
namespace {

namespace chrono = std::chrono;
namespace fs = std::filesystem;

// The message of the RequestError that f throws, or "" when it throws nothing.
template <class F>
std::string request_error_of(F&& f) {
  try {
    f();
  } catch (const formats::RequestError& e) {
    return e.what();
  }
  return "";
}

chrono::sys_seconds utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return chrono::sys_days{chrono::year{y} / mo / d} + chrono::hours{h} + chrono::minutes{mi} +
         chrono::seconds{s};
}

const chrono::sys_seconds NOW = utc(2024, 4, 30, 23, 30, 15);

// A valid request with some members replaced; a member set to ABSENT is removed.
const JsonValue ABSENT = JsonValue(formats::JsonArray{JsonValue("absent-marker")});
bool is_absent(const JsonValue& v) {
  return v.is_array() && v.as_array().size() == 1 && v.as_array()[0].is_string() &&
         v.as_array()[0].as_string() == "absent-marker";
}

JsonValue request(JsonObject changes = {}) {
  JsonObject o{{"call", "Q1AB"},   {"satellite", "ISS"}, {"mode", "FM"},
               {"tx", "145.99"},   {"rx", "437.8"},      {"date", "2024-05-01"},
               {"time", "0830"}};
  for (auto& [name, value] : changes) {
    auto it = std::find_if(o.begin(), o.end(), [&](const auto& m) { return m.first == name; });
    if (is_absent(value)) {
      if (it != o.end()) o.erase(it);
    } else if (it != o.end()) {
      it->second = value;
    } else {
      o.emplace_back(name, value);
    }
  }
  return JsonValue(std::move(o));
}

// ---- normalisers ----

TEST(LogNormalisers, DatePrefix) {
  struct Case {
    JsonValue in;
    std::string out;
    std::string error;
  };
  const std::string FORMAT = "DATE: use YYYY, YYYY/MM or YYYY/MM/DD";
  const Case cases[] = {
      {"", "", ""},
      {" \u3000 ", "", ""},
      {JsonValue(), "", ""},
      {"2024", "2024", ""},
      {"2024/05", "202405", ""},
      {"2024-05-01", "20240501", ""},
      {" 2024/05/01\t", "20240501", ""},
      {"202405", "202405", ""},
      {"20240501", "20240501", ""},
      {"2024/02/29", "20240229", ""},
      {JsonValue(std::int64_t{2024}), "2024", ""},
      {"2023/02/29", "", "Invalid DATE"},
      {"2024/02/30", "", "Invalid DATE"},
      {"2024/13", "", "Invalid DATE"},
      {"0000", "", "Invalid DATE"},
      {"20240500", "", "Invalid DATE"},
      {"2024/5/1", "", FORMAT},
      {"2024/5", "", FORMAT},
      {"24", "", FORMAT},
      {"2024/0501", "", FORMAT},
      {"2024.05.01", "", FORMAT},
      {"20240", "", FORMAT},
      {"２０２４", "", FORMAT},  // full-width digits are not digits here
      {JsonValue(true), "", FORMAT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(formats::json_text(c.in));
    std::string out;
    EXPECT_EQ(request_error_of([&] { out = log_date_prefix(c.in); }), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(out, c.out);
    }
  }
}

TEST(LogNormalisers, TimePrefix) {
  struct Case {
    std::string in;
    std::string out;
    std::string error;
  };
  const std::string FORMAT = "TIME: use HH, HH:MM or HH:MM:SS";
  const Case cases[] = {
      {"", "", ""},         {"12", "12", ""},          {"12:30", "1230", ""},
      {"1230", "1230", ""}, {"12:30:45", "123045", ""}, {"123045", "123045", ""},
      {"00:00", "0000", ""}, {"23:59:59", "235959", ""},
      {"24:00", "", "Invalid TIME"}, {"12:60", "", "Invalid TIME"}, {"25", "", "Invalid TIME"},
      {"120060", "", "Invalid TIME"},
      {"9:30", "", FORMAT}, {"12:3", "", FORMAT}, {"123", "", FORMAT}, {"12.30", "", FORMAT},
      {"1230:45", "", FORMAT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out;
    EXPECT_EQ(request_error_of([&] { out = log_time_prefix(JsonValue(c.in)); }), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(out, c.out);
    }
  }
}

TEST(LogNormalisers, TimeContext) {
  struct Case {
    JsonValue basis;
    JsonValue offset;
    std::string out_basis;
    int out_offset;
    std::string error;
  };
  const Case cases[] = {
      {"UTC", 0, "UTC", 0, ""},
      {JsonValue(), JsonValue(), "UTC", 0, ""},
      {" local ", 540, "LOCAL", 540, ""},
      {"Local", "-300", "LOCAL", -300, ""},
      {"LOCAL", " +540 ", "LOCAL", 540, ""},
      {"LOCAL", 540.7, "LOCAL", 540, ""},
      {"LOCAL", -540.7, "LOCAL", -540, ""},
      {"LOCAL", 840, "LOCAL", 840, ""},
      {"LOCAL", -840, "LOCAL", -840, ""},
      {"LOCAL", "00000540", "LOCAL", 540, ""},
      {"UTC", 540, "UTC", 0, ""},  // the offset is checked, but UTC uses 0
      {"GMT", 0, "", 0, "Invalid time basis"},
      {"", 0, "", 0, "Invalid time basis"},
      {true, 0, "", 0, "Invalid time basis"},
      {"UTC", "abc", "", 0, "Invalid UTC offset"},
      {"UTC", 841, "", 0, "Invalid UTC offset"},
      {"UTC", -841, "", 0, "Invalid UTC offset"},
      {"UTC", "841", "", 0, "Invalid UTC offset"},
      {"UTC", "5 40", "", 0, "Invalid UTC offset"},
      {"UTC", "540.0", "", 0, "Invalid UTC offset"},
      {"UTC", "99999999999999999999999", "", 0, "Invalid UTC offset"},
      {"UTC", 1e300, "", 0, "Invalid UTC offset"},
      {"UTC", "", "", 0, "Invalid UTC offset"},
      {"UTC", false, "", 0, "Invalid UTC offset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(formats::json_text(c.basis) + " / " + formats::json_text(c.offset));
    TimeContext out;
    EXPECT_EQ(request_error_of([&] { out = log_time_context(c.basis, c.offset); }), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(out.basis, c.out_basis);
      EXPECT_EQ(out.offset_minutes, c.out_offset);
    }
  }
}

// ---- validation ----

TEST(ManualValidation, Messages) {
  const std::string BAND = "BAND is required (e.g. 2m or 70cm)";
  const std::string FULL = "Recording requires full DATE and HH:MM[:SS] when specified";
  struct Case {
    JsonObject changes;
    std::string error;
  };
  const Case cases[] = {
      {{{"timeBasis", "UTC"}, {"utcOffsetMinutes", "abc"}}, "Invalid UTC offset"},
      {{{"utcOffsetMinutes", 841}}, "Invalid UTC offset"},
      {{{"utcOffsetMinutes", -841}}, "Invalid UTC offset"},
      {{{"timeBasis", "zulu"}}, "Invalid time basis"},
      // texts: length in code points, control characters, angle brackets
      {{{"call", std::string(81, 'A')}}, "Invalid call"},
      {{{"call", "Q1\x01" "AB"}}, "Invalid call"},
      {{{"satellite", "<ISS>"}}, "Invalid satellite"},
      {{{"mode", "F\tM"}}, "Invalid mode"},
      {{{"band", "2m>"}}, "Invalid band"},
      {{{"country", "Japan<"}}, "Invalid country"},
      {{{"country", std::string(81, 'x')}}, "Invalid country"},
      {{{"call", JsonValue(JsonObject{})}}, "Invalid call"},
      // callsign pattern
      {{{"call", "Q1AB//KH6"}}, "Invalid CALL"},
      {{{"call", "/Q1AB"}}, "Invalid CALL"},
      {{{"call", "Q1AB/"}}, "Invalid CALL"},
      {{{"call", "Q1AB-1"}}, "Invalid CALL"},
      {{{"call", std::string(21, 'A')}}, "Invalid CALL"},
      {{{"call", ABSENT}}, "Invalid CALL"},
      {{{"call", ""}}, "Invalid CALL"},
      {{{"call", "Ｑ１ＡＢ"}}, "Invalid CALL"},
      {{{"call", "Q1 AB"}}, "Invalid CALL"},
      {{{"satellite", "  "}}, "SATELLITE is required"},
      {{{"mode", ABSENT}}, "MODE is required"},
      // frequencies
      {{{"tx", "145.8000001"}}, "TX: at most 6 decimal places"},
      {{{"tx", "0.0000001"}}, "TX: at most 6 decimal places"},
      {{{"tx", "1e-99999999999999999999"}}, "TX: at most 6 decimal places"},
      {{{"tx", "0"}}, "Invalid TX"},
      {{{"tx", "-0.0"}}, "Invalid TX"},
      {{{"tx", "-1"}}, "Invalid TX"},
      {{{"tx", 10000}}, "Invalid TX"},
      {{{"tx", "9999.9999991"}}, "Invalid TX"},
      {{{"tx", "1e99999999999999999999"}}, "Invalid TX"},
      {{{"tx", "NaN"}}, "Invalid TX"},
      {{{"tx", "-Infinity"}}, "Invalid TX"},
      {{{"tx", "inf"}}, "Invalid TX"},
      {{{"tx", "abc"}}, "Invalid TX"},
      {{{"tx", "1.2.3"}}, "Invalid TX"},
      {{{"tx", "1e"}}, "Invalid TX"},
      {{{"tx", "."}}, "Invalid TX"},
      {{{"tx", "1_000"}}, "Invalid TX"},
      {{{"tx", "１４５"}}, "Invalid TX"},
      {{{"tx", true}}, "Invalid TX"},
      {{{"tx", ABSENT}}, "Invalid TX"},
      {{{"rx", "437.8000001"}}, "RX: at most 6 decimal places"},
      {{{"rx", ""}}, "Invalid RX"},
      // band
      {{{"tx", "150"}}, BAND},
      {{{"tx", "1268"}}, BAND},
      {{{"tx", "139.999999"}}, BAND},
      {{{"band", "2 m"}}, BAND},
      {{{"band", "2"}}, BAND},
      {{{"band", ".5m"}}, BAND},
      // date and time
      {{{"date", "2024/5/1"}}, "DATE: use YYYY, YYYY/MM or YYYY/MM/DD"},
      {{{"date", "2024/02/30"}}, "Invalid DATE"},
      {{{"date", "2024"}}, FULL},
      {{{"date", "2024-05"}}, FULL},
      {{{"time", "24:00"}}, "Invalid TIME"},
      {{{"time", "12:60"}}, "Invalid TIME"},
      {{{"time", "9:30"}}, "TIME: use HH, HH:MM or HH:MM:SS"},
      {{{"time", "12"}}, FULL},
      // the UTC time must stay within years 1 to 9999
      {{{"timeBasis", "LOCAL"}, {"utcOffsetMinutes", -840}, {"date", "9999-12-31"},
        {"time", "23:59"}},
       "Invalid DATE"},
      // order: the first failing test wins
      {{{"timeBasis", "x"}, {"call", "/"}}, "Invalid time basis"},
      {{{"call", "/"}, {"satellite", ""}}, "Invalid CALL"},
      {{{"satellite", "<"}, {"call", "/"}}, "Invalid satellite"},
      {{{"tx", "abc"}, {"mode", ""}}, "MODE is required"},
      {{{"rx", "abc"}, {"tx", "150"}}, "Invalid RX"},
      {{{"date", "x"}, {"tx", "150"}}, BAND},
      {{{"date", "x"}, {"time", "x"}}, "DATE: use YYYY, YYYY/MM or YYYY/MM/DD"},
  };
  for (const auto& c : cases) {
    const JsonValue req = request(c.changes);
    SCOPED_TRACE(to_json(req));
    EXPECT_EQ(request_error_of([&] { parse_manual_request(req, NOW); }), c.error);
  }
  EXPECT_EQ(request_error_of([&] { parse_manual_request(JsonValue(formats::JsonArray{}), NOW); }),
            "Expected a QSO object");
}

TEST(ManualValidation, AcceptedValues) {
  struct Case {
    JsonObject changes;
    std::string call, satellite, mode, band, country;
    std::int64_t tx, rx;
    chrono::sys_seconds when;
  };
  const chrono::sys_seconds AT = utc(2024, 5, 1, 8, 30, 0);
  const Case cases[] = {
      {{}, "Q1AB", "ISS", "FM", "2m", "", 145990000, 437800000, AT},
      {{{"call", "q1ab/kh6\u3000"}, {"satellite", " iss "}, {"mode", "fm"}},
       "Q1AB/KH6", "ISS", "FM", "2m", "", 145990000, 437800000, AT},
      {{{"call", std::string(20, 'A')}}, std::string(20, 'A'), "ISS", "FM", "2m", "", 145990000,
       437800000, AT},
      {{{"tx", "145.8"}}, "Q1AB", "ISS", "FM", "2m", "", 145800000, 437800000, AT},
      {{{"tx", 145.8}}, "Q1AB", "ISS", "FM", "2m", "", 145800000, 437800000, AT},
      {{{"tx", std::int64_t{145}}}, "Q1AB", "ISS", "FM", "2m", "", 145000000, 437800000, AT},
      {{{"tx", "145.8000000"}}, "Q1AB", "ISS", "FM", "2m", "", 145800000, 437800000, AT},
      {{{"tx", "1.458E2"}}, "Q1AB", "ISS", "FM", "2m", "", 145800000, 437800000, AT},
      {{{"tx", "+14580000000e-8"}}, "Q1AB", "ISS", "FM", "2m", "", 145800000, 437800000, AT},
      {{{"tx", " 149.999999 "}}, "Q1AB", "ISS", "FM", "2m", "", 149999999, 437800000, AT},
      {{{"tx", "420"}}, "Q1AB", "ISS", "FM", "70cm", "", 420000000, 437800000, AT},
      {{{"tx", "9999.999999"}, {"band", "3cm"}}, "Q1AB", "ISS", "FM", "3cm", "", 9999999999,
       437800000, AT},
      {{{"tx", "0.000001"}, {"band", "300m"}}, "Q1AB", "ISS", "FM", "300m", "", 1, 437800000,
       AT},
      {{{"tx", "1268"}, {"band", "23CM"}}, "Q1AB", "ISS", "FM", "23cm", "", 1268000000,
       437800000, AT},
      {{{"band", "1.25m"}}, "Q1AB", "ISS", "FM", "1.25m", "", 145990000, 437800000, AT},
      {{{"rx", 437.8}}, "Q1AB", "ISS", "FM", "2m", "", 145990000, 437800000, AT},
      {{{"country", std::string(80, 'x')}}, "Q1AB", "ISS", "FM", "2m", std::string(80, 'x'),
       145990000, 437800000, AT},
      {{{"country", " 日本 "}}, "Q1AB", "ISS", "FM", "2m", "日本", 145990000, 437800000, AT},
      // local time: 2024-05-01 08:30 at UTC+9 is 2024-04-30 23:30 UTC
      {{{"timeBasis", "local"}, {"utcOffsetMinutes", 540}}, "Q1AB", "ISS", "FM", "2m", "",
       145990000, 437800000, utc(2024, 4, 30, 23, 30, 0)},
      {{{"timeBasis", "LOCAL"}, {"utcOffsetMinutes", "-300"}, {"time", "12:30:45"}}, "Q1AB",
       "ISS", "FM", "2m", "", 145990000, 437800000, utc(2024, 5, 1, 17, 30, 45)},
      // UTC basis ignores a valid offset
      {{{"timeBasis", "UTC"}, {"utcOffsetMinutes", 840}, {"time", "12:30"}}, "Q1AB", "ISS",
       "FM", "2m", "", 145990000, 437800000, utc(2024, 5, 1, 12, 30, 0)},
      {{{"date", "20240501"}, {"time", "123045"}}, "Q1AB", "ISS", "FM", "2m", "", 145990000,
       437800000, utc(2024, 5, 1, 12, 30, 45)},
      // omitted date and/or time come from the current moment in the chosen basis
      {{{"date", ABSENT}, {"time", ABSENT}}, "Q1AB", "ISS", "FM", "2m", "", 145990000, 437800000,
       NOW},
      {{{"timeBasis", "LOCAL"}, {"utcOffsetMinutes", 540}, {"date", ""}, {"time", "08:00"}},
       "Q1AB", "ISS", "FM", "2m", "", 145990000, 437800000, utc(2024, 4, 30, 23, 0, 0)},
      {{{"timeBasis", "LOCAL"}, {"utcOffsetMinutes", 540}, {"date", "2024-05-03"},
        {"time", ABSENT}},
       "Q1AB", "ISS", "FM", "2m", "", 145990000, 437800000, utc(2024, 5, 2, 23, 30, 15)},
  };
  for (const auto& c : cases) {
    const JsonValue req = request(c.changes);
    SCOPED_TRACE(to_json(req));
    QsoToRecord q;
    ASSERT_EQ(request_error_of([&] { q = parse_manual_request(req, NOW); }), "");
    EXPECT_EQ(q.call, c.call);
    EXPECT_EQ(q.satellite, c.satellite);
    EXPECT_EQ(q.mode, c.mode);
    EXPECT_EQ(q.band, c.band);
    EXPECT_EQ(q.country, c.country);
    ASSERT_TRUE(std::holds_alternative<double>(q.uplink_hz));
    ASSERT_TRUE(std::holds_alternative<double>(q.downlink_hz));
    EXPECT_EQ(std::get<double>(q.uplink_hz), static_cast<double>(c.tx));
    EXPECT_EQ(std::get<double>(q.downlink_hz), static_cast<double>(c.rx));
    EXPECT_EQ(q.frequency_precision, 6);
    EXPECT_EQ(q.qso_datetime, c.when);
  }
}

// ---- recording ----

class ManualRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.path();
    // The DXCC lookup stays inside the test directory too.
    const logbook::LogbookPaths paths = logbook::LogbookPaths::in(dir_);
    logbook_ = std::make_shared<const logbook::Logbook>(paths);
    writer_ = logbook_->writer();
    recorder_ = std::make_unique<QsoRecorder>(*logbook_, uploads_.get());
    db_ = recorder_->paths().sat_db;
    logbook::init_logbook_db(db_);
    settings_ = std::make_shared<const formats::Settings>(
        formats::Settings::parse("[Logging]\nSTATION_CALLSIGN = Q0XYZ\nMY_GRIDSQUARE = PM95\n"));
    ctx_.settings = settings_;
    ctx_.recorder = recorder_.get();
    manual_ = std::make_unique<ManualEntry>(*recorder_);
    ctx_.manual = manual_.get();
  }
  void TearDown() override { uploads_->stop(); }

  // The route's reply to the parsed request: its members, and its status in *status.
  JsonObject record(const JsonValue& req, int* status = nullptr) {
    const http::HttpReply reply = satlogmanual_route(parse_manual_request(req, NOW), ctx_);
    if (status) *status = reply.status;
    return formats::parse_json(reply.body).as_object();
  }

  // Rows of qso_log as "call|qso_date|time_on|band|mode|freq|freq_rx|sat_name|country".
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    try {
      out = test_support::database_rows(db_,
                                        "SELECT call, qso_date, time_on, band, mode, freq, freq_rx, "
                                        "sat_name, country FROM qso_log ORDER BY id");
    } catch (const sqlite::Error& e) {
      ADD_FAILURE() << e.what();
    }
    return out;
  }

  std::string read(const fs::path& p) { return test_support::read_bytes(p); }

  test_support::ScratchDir scratch_{"kavrel_manual"};
  fs::path dir_, db_;
  std::shared_ptr<const formats::Settings> settings_;
  // Recorded QSOs are queued for upload; no uploader runs, so nothing reaches a real service.
  std::unique_ptr<uploads::UploadWorker> uploads_ =
      std::make_unique<uploads::UploadWorker>(uploads::Uploaders{});
  std::shared_ptr<const logbook::Logbook> logbook_;
  std::shared_ptr<logbook::LogbookWriter> writer_;
  std::unique_ptr<QsoRecorder> recorder_;
  std::unique_ptr<ManualEntry> manual_;
  RouteContext ctx_;
};

const JsonObject OPERATOR_QSO{{"timeBasis", "local"}, {"utcOffsetMinutes", 540},
                              {"call", "q1ab/kh6"},   {"satellite", " iss "},
                              {"mode", "fm"},         {"tx", "145.99"},
                              {"rx", 437.8},          {"date", "2024-05-01"},
                              {"time", "0830"}};

TEST_F(ManualRecording, RecordsLocalTimeInUtcMonthThenRefusesDuplicates) {
  const fs::path april = dir_ / "SAT_real_time_log_2024_04.adi";
  int status = 0;
  JsonObject first = record(JsonValue(OPERATOR_QSO), &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(to_json(JsonValue(first)),
            to_json(JsonValue(JsonObject{
                {"status", "ok"}, {"file", platform::path_text(april)}, {"call", "Q1AB/KH6"},
                {"new", JsonObject{{"call", true}, {"onSatellite", true}, {"dxcc", false}}}})));

  const std::string adif = read(april);
  EXPECT_NE(adif.find("<CALL:8>Q1AB/KH6 <QSO_DATE:8>20240430 <TIME_ON:6>233000 <MODE:2>FM "),
            std::string::npos)
      << adif;
  EXPECT_NE(adif.find("<BAND:2>2m <FREQ:10>145.990000 <FREQ_RX:10>437.800000 "),
            std::string::npos)
      << adif;
  EXPECT_NE(adif.find(platform::native_line_ends("<SAT_NAME:5>ARISS <EOR>\n")), std::string::npos) << adif;
  EXPECT_EQ(rows(), std::vector<std::string>{
                        "Q1AB/KH6|20240430|233000|2m|FM|145.99|437.8|ARISS|"});

  const JsonValue duplicate_body(
      JsonObject{{"status", "duplicate"}, {"message", "This QSO is already recorded"}});
  EXPECT_EQ(to_json(JsonValue(record(JsonValue(OPERATOR_QSO), &status))), to_json(duplicate_body));
  EXPECT_EQ(status, 409);

  // Only the seconds differ: still the same contact.
  JsonObject seconds_later = OPERATOR_QSO;
  seconds_later.back().second = "08:30:59";
  EXPECT_EQ(to_json(JsonValue(record(JsonValue(seconds_later)))), to_json(duplicate_body));

  EXPECT_EQ(read(april), adif);  // nothing appended by the refused entries
  EXPECT_EQ(rows().size(), 1u);

  // The next minute is another contact.
  JsonObject next_minute = OPERATOR_QSO;
  next_minute.back().second = "08:31";
  EXPECT_EQ(record(JsonValue(next_minute)).front().second.as_string(), "ok");
  EXPECT_EQ(rows().size(), 2u);
}

// "new": the first QSO of the call, of the call on the satellite, of the entity; a duplicate has
// none; a page of /satsearch marks the same rows as the replies did.
TEST_F(ManualRecording, RepliesSayWhetherCallSatelliteAndEntityAreNewAsTheSearchMarksThem) {
  sqlite::Database(dir_ / "dxcc_list.db")
      .exec("CREATE TABLE dxcc (Prefix TEXT, Entity TEXT, Continent TEXT, ITU INTEGER, "
            "CQZONE INTEGER, DXCCCode INTEGER);"
            "INSERT INTO dxcc VALUES ('Q1,Q2', 'Testland', 'AS', 45, 25, 999);");
  struct Case {
    const char *call, *satellite, *time, *marks;  // marks: call, on satellite, entity as 1/0; "" duplicate
  };
  const Case cases[] = {
      {"q1aa", "SO-50", "08:00", "111"},  // the first of all
      {"Q1AA", "AO-91", "08:01", "010"},  // the same call on another satellite
      {"Q2BB", "SO-50", "08:02", "110"},  // another call of the same entity
      {"Q1AA", "SO-50", "08:03", "000"},  // worked on this satellite before
      {"Q1AA", "SO-50", "08:03", ""},     // a duplicate: 409, no "new"
      {"X9ZZ", "SO-50", "08:04", "110"},  // no entity known: never a new one
  };
  const auto marks_of = [](const JsonValue& news) {
    std::string out;
    for (const char* name : {"call", "onSatellite", "dxcc"}) out += news.find(name)->as_bool() ? '1' : '0';
    return out;
  };
  std::map<std::string, std::string> replied;  // "CALL 08:01" -> marks
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + c.satellite + " " + c.time);
    int status = 0;
    JsonObject reply = record(request({{"call", c.call}, {"mode", "FM"}, {"satellite", c.satellite},
                                       {"tx", "145.9"}, {"date", "20240501"}, {"time", c.time}}), &status);
    const JsonValue object(reply);
    if (!*c.marks) {
      EXPECT_EQ(status, 409);
      EXPECT_EQ(object.find("new"), nullptr);
      continue;
    }
    ASSERT_EQ(status, 200);
    EXPECT_EQ(reply.back().first, "new");
    EXPECT_EQ(marks_of(reply.back().second), c.marks);
    replied[text::upper_ascii(c.call) + " " + c.time] = c.marks;
  }

  logbook::SearchFilters page;
  page.limit = 100;
  const JsonValue found = formats::parse_json(satsearch_route(page, ctx_).body);
  ASSERT_EQ(found.find("count")->as_int(), 5);
  std::map<std::string, std::string> marked;
  for (const JsonValue& row : found.find("results")->as_array()) {
    const std::string t = row.find("time_on")->as_string();
    marked[row.find("call")->as_string() + " " + t.substr(0, 2) + ":" + t.substr(2, 2)] = marks_of(*row.find("new"));
  }
  EXPECT_EQ(marked, replied);
}

TEST_F(ManualRecording, RefusesQsoAlreadyStoredByAutomaticIntake) {
  logbook::QsoRecord automatic;
  for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
           {"call", "Q1XY"}, {"qso_date", "20240501"}, {"time_on", "120015"}, {"band", "2m"},
           {"mode", "FM"}, {"freq", "145.900"}, {"freq_rx", "435.800"}, {"sat_name", "SO-50"}}) {
    automatic.set(k, v);
  }
  ASSERT_EQ(logbook::insert_to_db({automatic}, db_), 1);

  JsonObject result = record(request({{"call", " q1xy "},
                                      {"mode", "fm"},
                                      {"satellite", "SO-50"},
                                      {"tx", "145.9"},
                                      {"date", "20240501"},
                                      {"time", "12:00:50"}}));
  EXPECT_EQ(to_json(JsonValue(result)),
            R"({"status": "duplicate", "message": "This QSO is already recorded"})");
  EXPECT_FALSE(fs::exists(dir_ / "SAT_real_time_log_2024_05.adi"));
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(ManualRecording, ValidationFailureWritesNothing) {
  JsonObject bad = OPERATOR_QSO;
  bad.back().second = "24:00";
  EXPECT_EQ(request_error_of([&] { record(JsonValue(bad)); }), "Invalid TIME");
  EXPECT_FALSE(fs::exists(dir_ / "SAT_real_time_log_2024_04.adi"));
  EXPECT_TRUE(rows().empty());
}

TEST_F(ManualRecording, ConcurrentEntriesOfOneContactStoreItOnce) {
  constexpr int THREADS = 8;
  std::atomic<int> ok{0}, duplicate{0}, failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&] {
      try {
        std::string status = record(JsonValue(OPERATOR_QSO)).front().second.as_string();
        (status == "ok" ? ok : duplicate)++;
      } catch (...) {
        failed++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(duplicate.load(), THREADS - 1);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(rows().size(), 1u);
  const std::string adif = read(dir_ / "SAT_real_time_log_2024_04.adi");
  EXPECT_EQ(std::count(adif.begin(), adif.end(), '\n'), 1);
}

}  // namespace
}  // namespace kavrel::log_server
