// ADIF writer, tag reader and monthly-log reader: record layout, check order, frequency text,
// month files, whole appends under concurrency, malformed tags, file decoding.
#include <gtest/gtest.h>

#include "test_support/console_recording.h"

#include <chrono>
#include <cstdio>
#include <limits>
#include <optional>
#include <variant>
#include <set>
#include <thread>

#include "formats/input_errors.h"
#include "logbook/adif.h"
#include "logbook/dxcc_lookup.h"
#include "logbook/logbook_paths.h"
#include "platform/platform.h"
#include "sqlite/database.h"
#include "test_support/scratch_dir.h"

namespace kavrel::logbook {
namespace {

namespace chrono = std::chrono;
using test_support::read_bytes;
using test_support::ScratchDir;
using test_support::write_bytes;

const char* kFullSettings = "[Logging]\nSTATION_CALLSIGN = JA1XYZ \nMY_GRIDSQUARE = PM95vq\n";

chrono::sys_seconds utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return chrono::sys_days{chrono::year{y} / chrono::month{m} / chrono::day{d}} + chrono::hours{hh} +
         chrono::minutes{mm} + chrono::seconds{ss};
}

struct WriterCase {
  const char* label;
  std::string call, mode, sat;
  FrequencyInput up, down;
  const char* settings;
  std::string band, country;
  int precision;
  std::string expected;
};

TEST(AdifWriter, RecordLayout) {
  const std::string head = "<QSO_DATE:8>20240501 <TIME_ON:6>093015 ";
  const std::string own = "<STATION_CALLSIGN:6>JA1XYZ <MY_GRIDSQUARE:6>PM95vq <PROP_MODE:3>SAT ";
  const std::vector<WriterCase> cases = {
      {"normalised, ISS becomes ARISS", " q1ab ", "fm", " iss ", 145900000.0, std::string("435795123"),
       kFullSettings, "2m", "", 3,
       "<CALL:4>Q1AB " + head + "<MODE:2>FM <RST_RCVD:2>59 <RST_SENT:2>59 <BAND:2>2m "
       "<FREQ:7>145.900 <FREQ_RX:7>435.795 " + own + "<SAT_NAME:5>ARISS <EOR>\n"},
      {"ISS-FM unchanged, Japanese country counted in characters", "Q1AB", "FM", "iss-fm", 145800000.0,
       436795000.0, kFullSettings, "2m", "日本", 3,
       "<CALL:4>Q1AB " + head + "<MODE:2>FM <RST_RCVD:2>59 <RST_SENT:2>59 <BAND:2>2m "
       "<FREQ:7>145.800 <FREQ_RX:7>436.795 " + own + "<SAT_NAME:6>ISS-FM <COUNTRY:2>日本 <EOR>\n"},
      {"six decimals, band kept as given", "Q1AB", "SSB", "RS-44", 145935123.0, 435795123.0,
       kFullSettings, " 70cm", "", 6,
       "<CALL:4>Q1AB " + head + "<MODE:3>SSB <RST_RCVD:2>59 <RST_SENT:2>59 <BAND:5> 70cm "
       "<FREQ:10>145.935123 <FREQ_RX:10>435.795123 " + own + "<SAT_NAME:5>RS-44 <EOR>\n"},
      {"a submode goes with its ADIF mode", "Q1AB", " usb ", "RS-44", 145935000.0, 435795000.0,
       kFullSettings, "2m", "", 3,
       "<CALL:4>Q1AB " + head + "<MODE:3>SSB <SUBMODE:3>USB <RST_RCVD:2>59 <RST_SENT:2>59 <BAND:2>2m "
       "<FREQ:7>145.935 <FREQ_RX:7>435.795 " + own + "<SAT_NAME:5>RS-44 <EOR>\n"},
      {"FT4 is MFSK with submode FT4", "Q1AB", "FT4", "SO-50", 145850000.0, 436795000.0,
       kFullSettings, "2m", "", 3,
       "<CALL:4>Q1AB " + head + "<MODE:4>MFSK <SUBMODE:3>FT4 <RST_RCVD:2>59 <RST_SENT:2>59 <BAND:2>2m "
       "<FREQ:7>145.850 <FREQ_RX:7>436.795 " + own + "<SAT_NAME:5>SO-50 <EOR>\n"},
      {"a mode ADIF does not have is written as given", "Q1AB", "data", "SO-50", 145850000.0, 436795000.0,
       kFullSettings, "2m", "", 3,
       "<CALL:4>Q1AB " + head + "<MODE:4>DATA <RST_RCVD:2>59 <RST_SENT:2>59 <BAND:2>2m "
       "<FREQ:7>145.850 <FREQ_RX:7>436.795 " + own + "<SAT_NAME:5>SO-50 <EOR>\n"},
      {"defaults when the keys are absent; negative and zero hertz", "Q1AB", "FM", "SO-50",
       -145800000.0, std::string("0"), "[Logging]\n", "2m", "", 3,
       "<CALL:4>Q1AB " + head + "<MODE:2>FM <RST_RCVD:2>59 <RST_SENT:2>59 <BAND:2>2m "
       "<FREQ:8>-145.800 <FREQ_RX:5>0.000 <STATION_CALLSIGN:6>N0CALL <MY_GRIDSQUARE:6>AA00aa "
       "<PROP_MODE:3>SAT <SAT_NAME:5>SO-50 <EOR>\n"},
      {"keys present but empty give empty fields", "Q1AB", "FM", "SO-50", std::string(" 1e8 "),
       std::string("+4.35e8"), "[Logging]\nSTATION_CALLSIGN =\nMY_GRIDSQUARE =\n", "2m", "", 3,
       "<CALL:4>Q1AB " + head + "<MODE:2>FM <RST_RCVD:2>59 <RST_SENT:2>59 <BAND:2>2m "
       "<FREQ:7>100.000 <FREQ_RX:7>435.000 <STATION_CALLSIGN:0> <MY_GRIDSQUARE:0> "
       "<PROP_MODE:3>SAT <SAT_NAME:5>SO-50 <EOR>\n"},
  };
  for (const WriterCase& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    const formats::Settings settings = formats::Settings::parse(c.settings);
    const AdifWriteResult result =
        create_kavrel_adif({.call = c.call, .mode = c.mode, .satellite = c.sat, .uplink_hz = c.up, .downlink_hz = c.down,
            .qso_datetime = utc(2024, 5, 1, 9, 30, 15), .band = c.band, .country = c.country, .frequency_precision = c.precision}, settings, dir.path());
    EXPECT_EQ(result.record, c.expected);
    EXPECT_EQ(result.path, dir.path() / "SAT_real_time_log_2024_05.adi");
    EXPECT_EQ(read_bytes(result.path), platform::native_line_ends(c.expected));
  }
}

TEST(AdifWriter, ChecksInOrderAndWritesNothingOnError) {
  struct Case {
    std::string call, mode, sat;
    FrequencyInput up, down;
    std::string message;
    std::string band = "2m", country = "";
  };
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"  ", "", "", std::string("abc"), std::string("xyz"), "Callsign is empty"},
      {"Q1AB", " \t", "", std::string("abc"), 1.0, "Mode is empty"},
      {"Q1AB", "FM", "\u3000", std::string("abc"), 1.0, "Satellite name is empty"},
      {"Q1AB", "FM", "SO-50", std::string("abc"), std::string("xyz"),
       "could not convert string to float: 'abc'"},
      {"Q1AB", "FM", "SO-50", 1.0, std::string(" xyz "), "could not convert string to float: ' xyz '"},
      {"Q1AB", "FM", "SO-50", std::string(""), 1.0, "could not convert string to float: ''"},
      {"Q1AB", "FM", "SO-50", std::string("0x10"), 1.0, "could not convert string to float: '0x10'"},
      {"Q1AB", "FM", "SO-50", std::string("it's"), 1.0, "could not convert string to float: \"it's\""},
      {"Q1AB", "FM", "SO-50", std::string("1e"), 1.0, "could not convert string to float: '1e'"},
      // Texts that would end the record early, add fields or split its line.
      {"Q1AB<EOR><FOO:3>bar", "FM", "SO-50", 1.0, 1.0, "Invalid call"},
      {"<EOR>", "FM", "SO-50", 1.0, 1.0, "Invalid call"},
      {"Q1\x1b[2JAB", "", "", 1.0, 1.0, "Invalid call"},
      {"", "F<M", "", 1.0, 1.0, "Callsign is empty"},
      {"Q1AB", "F\nM", "", 1.0, 1.0, "Invalid mode"},
      {"Q1AB", "FM>", "SO-50", 1.0, 1.0, "Invalid mode"},
      {"Q1AB", "FM", "", 1.0, 1.0, "Satellite name is empty"},
      {"Q1AB", "FM", "SO\r50", kNaN, 1.0, "Invalid satellite"},
      {"Q1AB", "FM", "SO\x7f" "50", 1.0, 1.0, "Invalid satellite"},
      {"Q1AB", "FM", "SO\u0085" "50", 1.0, 1.0, "Invalid satellite"},
      {"Q1AB", "FM", "SO-50", 1.0, 1.0, "Invalid band", "2m\n"},
      {"Q1AB", "FM", "SO-50", 1.0, 1.0, "Invalid country", "2m", "A<B"},
      // Frequencies that are not finite, or of 10^12 Hz and more.
      {"Q1AB", "FM", "SO-50", kNaN, 1.0, "Invalid uplinkHz"},
      {"Q1AB", "FM", "SO-50", kInf, 1.0, "Invalid uplinkHz"},
      {"Q1AB", "FM", "SO-50", -kInf, 1.0, "Invalid uplinkHz"},
      {"Q1AB", "FM", "SO-50", std::string("nan"), 1.0, "Invalid uplinkHz"},
      {"Q1AB", "FM", "SO-50", std::string(" -Infinity "), 1.0, "Invalid uplinkHz"},
      {"Q1AB", "FM", "SO-50", std::string("1e400"), 1.0, "Invalid uplinkHz"},
      {"Q1AB", "FM", "SO-50", 1e12, 1.0, "Invalid uplinkHz"},
      {"Q1AB", "FM", "SO-50", -1e12, 1.0, "Invalid uplinkHz"},
      {"Q1AB", "FM", "SO-50", 1e308, kNaN, "Invalid uplinkHz"},
      {"Q1AB", "FM", "SO-50", kNaN, std::string("abc"), "Invalid uplinkHz"},
      {"Q1AB", "FM", "SO-50", std::string("abc"), kNaN, "could not convert string to float: 'abc'"},
      {"Q1AB", "FM", "SO-50", 1.0, std::string("inf"), "Invalid downlinkHz"},
      {"Q1AB", "FM", "SO-50", 1.0, std::string("1000000000000"), "Invalid downlinkHz"},
  };
  const formats::Settings settings = formats::Settings::parse(kFullSettings);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ScratchDir dir;
    try {
      create_kavrel_adif({.call = c.call, .mode = c.mode, .satellite = c.sat, .uplink_hz = c.up, .downlink_hz = c.down,
          .qso_datetime = utc(2024, 5, 1, 0, 0, 0), .band = c.band, .country = c.country}, settings, dir.path());
      ADD_FAILURE() << "no error";
    } catch (const formats::RequestError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

TEST(AdifWriter, FrequenciesUpToTheLimitAreWritten) {
  const formats::Settings settings = formats::Settings::parse(kFullSettings);
  ScratchDir dir;
  const auto result = create_kavrel_adif({.call = "Q1AB", .mode = "FM", .satellite = "SO-50", .uplink_hz = 999999999999.0, .downlink_hz = std::string("-999999999999"),
      .qso_datetime = utc(2024, 5, 1, 0, 0, 0), .band = "2m", .country = "", .frequency_precision = 6}, settings, dir.path());
  EXPECT_NE(result.record.find("<FREQ:13>999999.999999 <FREQ_RX:14>-999999.999999 "), std::string::npos)
      << result.record;
}

TEST(AdifWriter, FileOfTheUtcMonthOfTheQso) {
  const formats::Settings settings = formats::Settings::parse(kFullSettings);
  ScratchDir dir;
  // 08:30 on 1 June at +09:00 is 23:30 UTC on 31 May.
  const chrono::sys_seconds local_0830_plus9 = utc(2024, 6, 1, 8, 30, 0) - chrono::minutes{540};
  const auto r1 = create_kavrel_adif({.call = "Q1AB", .mode = "FM", .satellite = "SO-50", .uplink_hz = 1.0, .downlink_hz = 1.0,
      .qso_datetime = local_0830_plus9}, settings, dir.path());
  EXPECT_EQ(r1.path.filename(), "SAT_real_time_log_2024_05.adi");
  EXPECT_NE(r1.record.find("<QSO_DATE:8>20240531 <TIME_ON:6>233000 "), std::string::npos);

  const auto r2 = create_kavrel_adif({.call = "Q1AB", .mode = "FM", .satellite = "SO-50", .uplink_hz = 1.0, .downlink_hz = 1.0,
      .qso_datetime = utc(2024, 12, 31, 23, 59, 59)}, settings, dir.path());
  const auto r3 = create_kavrel_adif({.call = "Q1AB", .mode = "FM", .satellite = "SO-50", .uplink_hz = 1.0, .downlink_hz = 1.0,
      .qso_datetime = utc(2024, 12, 31, 23, 59, 59) + chrono::seconds{1}}, settings, dir.path());
  EXPECT_EQ(r2.path.filename(), "SAT_real_time_log_2024_12.adi");
  EXPECT_EQ(r3.path.filename(), "SAT_real_time_log_2025_01.adi");
  EXPECT_EQ(read_bytes(r2.path), platform::native_line_ends(r2.record));
  EXPECT_EQ(read_bytes(r3.path), platform::native_line_ends(r3.record));
}

TEST(AdifWriter, CreatesMissingDirectoriesAndPrintsTwoLines) {
  const formats::Settings settings = formats::Settings::parse(kFullSettings);
  ScratchDir dir;
  const auto nested = dir.path() / "a" / "b";
  test_support::start_console_recording();
  const auto result = create_kavrel_adif({.call = "Q1AB", .mode = "FM", .satellite = "SO-50", .uplink_hz = 1.0, .downlink_hz = 1.0,
      .qso_datetime = utc(2024, 5, 1, 0, 0, 0)}, settings, nested);
  const std::string out = test_support::stop_console_recording();
  EXPECT_EQ(out, "[SAT LOG] Saved: " + platform::path_text(result.path) + "\n[SAT LOG] " +
                     result.record.substr(0, result.record.size() - 1) + "\n");
  EXPECT_TRUE(std::filesystem::exists(result.path));
}

TEST(AdifWriter, FileErrorsThrowAndPrintNothing) {
  const formats::Settings settings = formats::Settings::parse(kFullSettings);
  ScratchDir dir;
  write_bytes(dir.path() / "plain_file", "x");
  // A directory whose parent is a regular file, and a monthly log that is a directory.
  std::filesystem::create_directories(dir.path() / "logs" / "SAT_real_time_log_2024_05.adi");
  for (const auto& target : {dir.path() / "plain_file" / "logs", dir.path() / "logs"}) {
    SCOPED_TRACE(target.string());
    test_support::start_console_recording();
    EXPECT_THROW(create_kavrel_adif({.call = "Q1AB", .mode = "FM", .satellite = "SO-50", .uplink_hz = 1.0, .downlink_hz = 1.0,
        .qso_datetime = utc(2024, 5, 1, 0, 0, 0)}, settings, target),
                 std::runtime_error);
    EXPECT_EQ(test_support::stop_console_recording(), "");
  }
}

TEST(AdifWriter, ConcurrentAppendsStayWhole) {
  const formats::Settings settings = formats::Settings::parse(kFullSettings);
  ScratchDir dir;
  constexpr int kThreads = 32;
  constexpr int kPerThread = 40;
  std::vector<std::vector<std::string>> written(kThreads);
  test_support::start_console_recording();
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          // Long, varying records make torn writes visible.
          const std::string call = "T" + std::to_string(t) + "X" + std::string(static_cast<std::size_t>(i * 7), 'Z');
          written[t].push_back(create_kavrel_adif({.call = call, .mode = "FM", .satellite = "SO-50", .uplink_hz = 145900000.0, .downlink_hz = 435795000.0,
              .qso_datetime = utc(2024, 5, 1, 0, 0, 0)}, settings, dir.path())
                                   .record);
        }
      });
    }
  }
  test_support::stop_console_recording();
  std::multiset<std::string> expected;
  for (const auto& list : written) {
    for (const std::string& record : list) expected.insert(platform::native_line_ends(record));
  }
  const std::string content = read_bytes(dir.path() / "SAT_real_time_log_2024_05.adi");
  std::multiset<std::string> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = content.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    lines.insert(content.substr(start, end - start + 1));
    start = end + 1;
  }
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_EQ(lines, expected);
}

// --- the tag reader ---------------------------------------------------------------------

using Fields = std::vector<std::pair<std::string, std::string>>;

Fields text_fields(const QsoRecord& r) {
  Fields out;
  for (const auto& [name, value] : r.fields()) out.emplace_back(name, field_text(value));
  return out;
}

TEST(AdifReader, Tokeniser) {
  struct Case {
    const char* text;
    Fields expected;
  };
  const std::vector<Case> cases = {
      {"<CALL:5>AB", {{"call", "AB"}}},
      {"<CALL:X>ABC <MODE:2>FM", {{"mode", "FM"}}},
      {"<CALL:3>AB1 <MODE", {{"call", "AB1"}}},
      {"<MODE:2>FMX", {{"mode", "FM"}}},
      {"<CALL :2>AB", {{"call ", "AB"}}},
      {"<call:2>AB <Mode:2>FM", {{"call", "AB"}, {"mode", "FM"}}},
      {"<CALL:-3>ABC <MODE:2>FM", {{"call", ""}, {"mode", "FM"}}},
      {"<CALL: +3 >AB1<MODE:02>FM", {{"call", "AB1"}, {"mode", "FM"}}},
      {"<QSO_DATE:8:D>20240501 <EOH> <EOR>", {{"qso_date", "20240501"}}},
      {"<CALL:2>日本<MODE:2>FM", {{"call", "日本"}, {"mode", "FM"}}},
      {"<NAME:5>Jürg<QTH:7>Zürich<MODE:2>FM", {{"name", "Jürg"}, {"qth", "Zürich"}, {"mode", "FM"}}},
      {"<QTH:9>東京都 <NAME:5>Jürg", {{"qth", "東京都"}, {"name", "Jürg"}}},
      {"<CALL:2>AB <MODE:2>FM <CALL:2>CD", {{"call", "CD"}, {"mode", "FM"}}},
      {"<NAME:5>A<B:1 <MODE:2>FM", {{"name", "A<B:1"}, {"mode", "FM"}}},
      {"  <CALL:6>  AB   ", {{"call", "AB"}}},
      {"<CALL:99999999999999999999>AB", {{"call", "AB"}}},
      {"stray <CALL:4>Q1AB text", {{"call", "Q1AB"}}},
      {"<CALL:>AB <:2>CD", {{"", "CD"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text_fields(read_adi_fields(c.text)), c.expected);
  }
}

TEST(AdifReader, TornRecords) {
  const std::string whole = "<CALL:4>Q1AB <QSO_DATE:8>20240501 <TIME_ON:6>093015 <MODE:2>FM <FREQ:7>145.800";
  const std::string next = "<CALL:4>Q2CD <QSO_DATE:8>20240501 <TIME_ON:6>100000 <MODE:2>FM";
  struct Case {
    const char* label;
    std::string text;
    std::string damage;
  };
  const std::vector<Case> cases = {
      {"whole record", whole, ""},
      {"stray text, a longer value, a header, a negative length",
       "Exported <EOH> x <CALL:4>Q1AB <MODE:2>FMX <NAME:-1>A <QSO_DATE:8:D>20240501 <TIME_ON:4>0930", ""},
      {"cut inside a value, next record behind it",
       "<CALL:4>Q1AB <QSO_DATE:8>20240501 <TIME_ON:6>093015 <FREQ:7>145." + next,
       "torn record: the value of field freq holds \"<\""},
      {"cut after the colon of a tag", "<CALL:4>Q1AB <QSO_DATE:8>20240501 <TIME_ON:6>093015 <FREQ:" + next,
       "torn record: the length of a tag is not a number"},
      {"cut inside a tag name", "<CALL:4>Q1AB <QSO_DATE:8>20240501 <FRE" + next,
       "torn record: field qso_date appears twice"},
      {"cut between fields", "<CALL:4>Q1AB <QSO_DATE:8>20240501 " + next, "torn record: field call appears twice"},
      {"last record cut short", whole.substr(0, whole.size() - 3),
       "torn record: the value of field freq runs past the end of the record"},
      {"a callsign that held an end-of-record marker", "<CALL:19>Q1AB",
       "torn record: the value of field call runs past the end of the record"},
      {"a length in UTF-8 bytes before the next tag", whole + " <NAME:5>J\u00fcrg<QTH:7>Z\u00fcrich<BAND:2>2m", ""},
      {"a length in UTF-8 bytes as the last field", whole + " <NAME:5>J\u00fcrg", ""},
      {"a length in bytes that ends inside a character", whole + " <QTH:4>\u65e5\u672c<BAND:2>2m",
       "torn record: the value of field qth holds \"<\""},
      {"a length in bytes that ends before other text", whole + " <NAME:7>J\u00fcrg\u00fcx<BAND:2>2m",
       "torn record: the value of field name holds \"<\""},
      {"cut inside a value with non-ASCII text, next record behind it", whole + " <NAME:10>J\u00fcrg" + next,
       "torn record: the value of field name holds \"<\""},
      {"no CALL", "<QSO_DATE:8>20240501 <TIME_ON:6>093015 <MODE:2>FM", "no CALL value"},
      {"empty CALL", "<CALL:0> <QSO_DATE:8>20240501 <TIME_ON:6>093015", "no CALL value"},
      {"no QSO_DATE", "<CALL:4>Q1AB <TIME_ON:6>093015", "no QSO_DATE value"},
      {"no TIME_ON", "<CALL:4>Q1AB <QSO_DATE:8>20240501", "no TIME_ON value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const AdiScan scan = scan_adi_record(c.text);
    EXPECT_EQ(scan.damage, c.damage);
    // The fields read are the tag reader's, damaged or not.
    EXPECT_EQ(text_fields(scan.fields), text_fields(read_adi_fields(c.text)));
  }
}

TEST(AdifReader, CompletionAddsColumnsFirstLetterAndStationCall) {
  const QsoRecord r =
      parse_adi_entry_no_lookup("<CALL:4>q1ab <STATION_CALLSIGN:4>OWN1 <STATION_CALL:4>OWN2 <FOO:1>x");
  EXPECT_EQ(r.text("call"), "q1ab");
  EXPECT_EQ(r.text("first_letter"), "Q");
  EXPECT_EQ(r.text("station_callsign"), "OWN2");
  EXPECT_FALSE(r.has("station_call"));
  EXPECT_EQ(r.text("foo"), "x");
  // Names: the text's fields in text order, then the missing columns in column order.
  std::vector<std::string> names;
  for (const auto& f : r.fields()) names.push_back(f.first);
  std::vector<std::string> expected = {"call", "station_callsign", "foo"};
  for (const auto& c : ALL_COLUMNS) {
    if (c != "call" && c != "station_callsign") expected.push_back(c);
  }
  EXPECT_EQ(names, expected);

  const QsoRecord empty = parse_adi_entry_no_lookup("<MODE:2>FM");
  EXPECT_EQ(empty.text("call"), "");
  EXPECT_EQ(empty.text("first_letter"), "");
  EXPECT_EQ(empty.fields().size(), ALL_COLUMNS.size());
}

TEST(AdifReader, WritersOwnRecordReadsBack) {
  const formats::Settings settings = formats::Settings::parse(kFullSettings);
  ScratchDir dir;
  test_support::start_console_recording();
  const auto written = create_kavrel_adif({.call = "q1ab", .mode = "fm", .satellite = "iss", .uplink_hz = 145900000.0, .downlink_hz = 437800000.0,
      .qso_datetime = utc(2024, 5, 1, 9, 30, 15), .band = "2m", .country = "日本"}, settings, dir.path());
  test_support::stop_console_recording();
  std::string text = written.record;
  for (char& ch : text) {
    if (ch == '\n') ch = ' ';
  }
  const QsoRecord r = parse_adi_entry(text, DxccLookup(dir.path() / "dxcc_list.db"));
  const Fields expected_written = {
      {"call", "Q1AB"},       {"qso_date", "20240501"}, {"time_on", "093015"},   {"mode", "FM"},
      {"rst_rcvd", "59"},     {"rst_sent", "59"},       {"band", "2m"},          {"freq", "145.900"},
      {"freq_rx", "437.800"}, {"station_callsign", "JA1XYZ"}, {"my_gridsquare", "PM95vq"},
      {"prop_mode", "SAT"},   {"sat_name", "ARISS"},    {"country", "日本"}};
  for (const auto& [name, value] : expected_written) EXPECT_EQ(r.text(name), value) << name;
  for (const auto& c : ALL_COLUMNS) EXPECT_TRUE(r.has(c)) << c;
  EXPECT_EQ(r.text("first_letter"), "Q");
}

TEST(AdifReader, DxccEnrichment) {
  ScratchDir dir;
  const auto dxcc_db = dir.path() / "dxcc_list.db";
  {
    sqlite::Database dxcc(dxcc_db);
    dxcc.exec("CREATE TABLE dxcc (Prefix TEXT, Entity TEXT, Continent TEXT, ITU INTEGER, CQZONE INTEGER, "
              "DXCCCode INTEGER); INSERT INTO dxcc VALUES ('Q1', 'Testland', 'AS', 45, 25, 339)");
  }
  const DxccLookup lookup(dxcc_db);
  // No country of its own: the entity's name; zones and code replace the text's values.
  const QsoRecord found = parse_adi_entry("<CALL:4>Q1AB <ITU:1>9 <DXCC:3>999", lookup);
  EXPECT_EQ(found.text("country"), "Testland");
  EXPECT_EQ(*found.find("itu"), FieldValue(std::int64_t{45}));
  EXPECT_EQ(*found.find("cqz"), FieldValue(std::int64_t{25}));
  EXPECT_EQ(*found.find("dxcc"), FieldValue(std::int64_t{339}));
  // Its own country stays.
  EXPECT_EQ(parse_adi_entry("<CALL:4>Q1AB <COUNTRY:2>日本", lookup).text("country"), "日本");
  // Nothing found: the record keeps what it read, and the empty defaults.
  const QsoRecord other = parse_adi_entry("<CALL:4>Z9AB <ITU:1>9", lookup);
  EXPECT_EQ(other.text("itu"), "9");
  EXPECT_EQ(other.text("country"), "");
  // Without the lookup step the text's values stay.
  EXPECT_EQ(parse_adi_entry_no_lookup("<CALL:4>Q1AB <ITU:1>9").text("itu"), "9");
}

TEST(AdifWriter, BandOfTheWrittenFrequency) {
  struct Case {
    FrequencyInput hz;
    int precision;
    std::optional<std::string> band;
  };
  const std::vector<Case> cases = {
      {435250000.0, 3, "70cm"},           // a U/V satellite's uplink
      {145990000.0, 3, "2m"},
      {std::string("1268.5e6"), 3, "23cm"},
      {144000000.0, 3, "2m"},             // both edges belong to the band
      {148000000.0, 3, "2m"},
      {148000400.0, 3, "2m"},             // written as 148.000, and judged as written
      {148000600.0, 3, std::nullopt},     // 148.001
      {419999600.0, 3, "70cm"},           // 420.000
      {419999600.0, 6, std::nullopt},     // 419.999600
      {2401000000.0, 3, "13cm"},
      {10489550000.0, 3, "3cm"},
      {28120000.0, 3, "10m"},
      {54000000.0, 6, "6m"},
      {54000001.0, 6, "5m"},              // 5m begins at 54.000001
      {0.0, 3, std::nullopt},
      {-435250000.0, 3, std::nullopt},
      {std::string("abc"), 3, std::nullopt},
      {NotAFrequency{"null"}, 3, std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), 3, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::visit([](const auto& v) {
      using T = std::decay_t<decltype(v)>;
      if constexpr (std::is_same_v<T, double>) return std::to_string(v);
      else if constexpr (std::is_same_v<T, std::string>) return v;
      else return v.description;
    }, c.hz) + " precision " + std::to_string(c.precision));
    EXPECT_EQ(band_of_frequency(c.hz, c.precision), c.band);
  }
}

// --- monthly log files ------------------------------------------------------------------

TEST(AdifFile, SplitsDecodesAndPassesOverAnExportedHeader) {
  ScratchDir dir;
  const auto path = dir.path() / "SAT_real_time_log_2024_05.adi";
  write_bytes(path,
              "Exported by OtherLog <ADIF_VER:5>3.1.4 <EOH>\r\n"
              "<CALL:4>Q1AB <NAME:4>AB\r\nC <MODE:2>FM <EOR>\r\n"
              "<CALL:4>Q2\xff\xfe" "CD <MODE:3>SSB <EOR>\r"
              "\r\n<EOR>\n  <EOR>\n"
              "<CALL:4>Q3EF <MODE:2>CW <eor> <CALL:4>Q4GH <EoR>");
  const std::vector<QsoRecord> records = process_adi_file(path, DxccLookup(dir.path() / "dxcc_list.db"));
  ASSERT_EQ(records.size(), 4u);
  // The header is no record: the first QSO holds only its own fields.
  EXPECT_FALSE(records[0].has("adif_ver"));
  EXPECT_EQ(records[0].text("call"), "Q1AB");
  EXPECT_EQ(records[0].text("name"), "AB C");
  EXPECT_EQ(records[1].text("call"), "Q2CD");
  EXPECT_EQ(records[1].text("mode"), "SSB");
  // The marker ends a record in any case, as ADIF tags ignore case.
  EXPECT_EQ(records[2].text("call"), "Q3EF");
  EXPECT_EQ(records[2].text("mode"), "CW");
  EXPECT_EQ(records[3].text("call"), "Q4GH");
  EXPECT_EQ(records[3].text("mode"), "");
  // Each record's number in the file and the line of its first character.
  std::vector<std::pair<std::size_t, std::size_t>> positions;
  for (const AdiFileEntry& e : read_adi_file_entries(path)) positions.emplace_back(e.number, e.line);
  EXPECT_EQ(positions, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 2}, {2, 4}, {3, 8}, {4, 8}}));
}

TEST(AdifFile, HeaderEndsAtItsMarkerInAnyCaseAndOnlyBeforeTheFirstRecordEnds) {
  struct Case {
    const char* label;
    std::string text;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"lower-case marker, fields after it on the same line",
       "ADIF export\n<adif_ver:5>3.1.4\n<programid:3>XYZ\n<eoh> <CALL:4>Q1AB <EOR>\n", {"Q1AB"}},
      {"mixed case", "<ADIF_VER:5>3.1.4 <EoH>\n<CALL:4>Q1AB <EOR>\n<CALL:4>Q2CD <EOR>\n", {"Q1AB", "Q2CD"}},
      {"a header and no record", "Header only <EOH>\n", {}},
      {"no header", "<CALL:4>Q1AB <EOR>\n<CALL:4>Q2CD <EOR>\n", {"Q1AB", "Q2CD"}},
      {"a marker after the first record is no header",
       "<CALL:4>Q1AB <EOR>\n<CALL:4>Q2CD <EOH> <EOR>\n", {"Q1AB", "Q2CD"}},
      {"records ended in lower case after a header", "Export <EOH>\n<call:4>Q1AB <eor>\n<call:4>Q2CD <eor>\n",
       {"Q1AB", "Q2CD"}},
      {"a marker after the first lower-case record end is no header",
       "<call:4>Q1AB <eor>\n<call:4>Q2CD <eoh> <eor>\n", {"Q1AB", "Q2CD"}},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto path = dir.path() / "SAT_real_time_log_2024_06.adi";
    write_bytes(path, c.text);
    std::vector<std::string> calls;
    for (const AdiFileEntry& e : read_adi_file_entries(path)) calls.push_back(read_adi_fields(e.text).text("call"));
    EXPECT_EQ(calls, c.calls);
  }
}

TEST(AdifFile, UnreadableFileIsAnError) {
  ScratchDir dir;
  EXPECT_THROW(process_adi_file(dir.path() / "missing.adi", DxccLookup(dir.path() / "dxcc_list.db")), std::runtime_error);
  EXPECT_TRUE(process_adi_file((write_bytes(dir.path() / "empty.adi", ""), dir.path() / "empty.adi"), DxccLookup(dir.path() / "dxcc_list.db")).empty());
}

}  // namespace
}  // namespace kavrel::logbook
