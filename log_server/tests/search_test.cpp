// Tests of the logbook search over a small fixture logbook: date/time filters in UTC and local
// time, call prefixes and substrings, frequency prefixes, year/month rules, ordering, stored
// values in the rows, filters that look like SQL, and failures of the database.
#include <gtest/gtest.h>

#include "test_support/scratch_dir.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "formats/input_errors.h"
#include "http/reply.h"
#include "log_server/routes.h"
#include "log_server/search_reply.h"
#include "log_server/search_request.h"
#include "logbook/logbook.h"
#include "logbook/logbook_db.h"
#include "logbook/search_readers.h"
#include "sqlite/database.h"
#include "uploads/upload_ledger.h"

namespace kavrel::log_server {
using formats::JsonObject;
using formats::JsonValue;
using formats::json_text;
using formats::to_json;
namespace {

namespace fs = std::filesystem;

using Cell = std::variant<std::monostate, double, std::string>;  // NULL, REAL, TEXT

struct Row {
  Cell call, qso_date, time_on, mode, band, freq, freq_rx, sat_name, gridsquare, country;
};

const Cell NUL{};

// Inserted in this order (ids 1..8).
const std::vector<Row> ROWS = {
    {"Q1AB/KH6", "20240430", "233000", "FM", "2m", 145.99, 437.8, "ARISS", "", "Japan"},
    {"JA1XYZ", "20240501", "0930", "FM", "2m", 145.8, 435.9, "SO-50", "PM95", "Japan"},
    {"W1AW", "20240501", "120000", "SSB", "70cm", 435.25, 145.95, "RS-44", "", "United States"},
    {"XJA1A", "20240315", "080000", "CW", "2m", 1450.0, 435.0, "AO-7", "", ""},
    {"VK2ABC", "20231231", "", "FM", "2m", NUL, NUL, "ISS", NUL, NUL},
    {"DL1ABC", "", "120000", "FM", "2m", 145.9, 435.8, "SO-50", "", "100%"},
    {"JA1AAA", "20240501", "093000", "FM", "2m", 145.85, 435.85, "SO-50", "", "JAPAN"},
    {"O'HARA", "20240502", "0000", "FM", "2m", 145.9, 435.8, "SO-50", "", ""},
};

// A /satsearch body: the filters, then the time basis, offset, year and month.
JsonValue body(JsonObject members, JsonValue basis = "UTC", JsonValue offset = 0, JsonValue year = "",
               JsonValue month = "") {
  members.emplace_back("timeBasis", std::move(basis));
  members.emplace_back("utcOffsetMinutes", std::move(offset));
  members.emplace_back("year", std::move(year));
  members.emplace_back("month", std::move(month));
  return JsonValue(std::move(members));
}

logbook::SearchQuery query_of(JsonObject filters, JsonValue basis, JsonValue offset, JsonValue month = "") {
  return logbook::build_search_query(
      parse_search_request(body(std::move(filters), std::move(basis), std::move(offset), "", std::move(month))));
}

class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.path();
    db_ = dir_ / "Sat_logbook.db";
    logbook::init_logbook_db(db_);
    insert(ROWS);
  }

  void insert(const std::vector<Row>& rows) {
    sqlite::Database db(db_);
    sqlite::Statement st(db,
                         "INSERT INTO qso_log (call, qso_date, time_on, mode, band, freq, "
                         "freq_rx, sat_name, gridsquare, country) VALUES "
                         "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const Row& r : rows) {
      const Cell* cells[] = {&r.call, &r.qso_date, &r.time_on, &r.mode,       &r.band,
                             &r.freq, &r.freq_rx,  &r.sat_name, &r.gridsquare, &r.country};
      for (int i = 0; i < 10; ++i) {
        if (auto* d = std::get_if<double>(cells[i])) {
          st.bind(i + 1, *d);
        } else if (auto* s = std::get_if<std::string>(cells[i])) {
          st.bind(i + 1, std::string_view(*s));
        } else {
          st.bind_null(i + 1);
        }
      }
      ASSERT_FALSE(st.step());
      st.reset();
    }
  }

  SearchResult search(JsonObject filters, JsonValue basis = "UTC", JsonValue offset = 0,
                      JsonValue year = "", JsonValue month = "") {
    return search_kavrel_qsos(parse_search_request(body(filters, basis, offset, year, month)), db_);
  }

  // Calls of the result rows, in order; also checks count == shown.
  std::vector<std::string> calls(const SearchResult& r) {
    EXPECT_EQ(r.count, static_cast<std::int64_t>(r.rows.size()));
    EXPECT_FALSE(r.truncated);
    std::vector<std::string> out;
    for (const auto& row : r.rows) out.push_back(row.find("call")->as_string());
    return out;
  }

  std::string error_of(JsonObject filters, JsonValue basis = "UTC", JsonValue offset = 0,
                       JsonValue year = "", JsonValue month = "") {
    try {
      search(std::move(filters), basis, offset, year, month);
    } catch (const formats::RequestError& e) {
      return e.what();
    }
    return "";
  }

  test_support::ScratchDir scratch_{"kavrel_search"};
  fs::path dir_, db_;
};

using Calls = std::vector<std::string>;

TEST_F(Search, EmptySearchReturnsEveryRowNewestFirst) {
  SearchResult r = search({});
  // Stored texts decide: 093000 before 0930; equal texts by later insertion; empty date last.
  EXPECT_EQ(calls(r), (Calls{"O'HARA", "W1AW", "JA1AAA", "JA1XYZ", "Q1AB/KH6", "XJA1A", "VK2ABC",
                             "DL1ABC"}));
  EXPECT_EQ(r.count, 8);
}

TEST_F(Search, RowsCarryStoredValuesWithFourDigitTimesExtended) {
  SearchResult r = search({{"call", "^q1"}});
  ASSERT_EQ(calls(r), Calls{"Q1AB/KH6"});
  EXPECT_EQ(to_json(r.rows[0]),
            R"({"qso_date": "20240430", "time_on": "233000", "call": "Q1AB/KH6", "mode": "FM", )"
            R"("band": "2m", "freq": 145.99, "freq_rx": 437.8, "sat_name": "ARISS", )"
            R"("gridsquare": "", "country": "Japan", "my_gridsquare": null, "my_vucc_grids": "", "my_state": ""})");

  r = search({{"call", "JA1XYZ"}});
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0].find("time_on")->as_string(), "093000");  // stored 0930

  r = search({{"call", "VK2ABC"}});
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0].find("time_on")->as_string(), "");
  EXPECT_TRUE(r.rows[0].find("freq")->is_null());
  EXPECT_TRUE(r.rows[0].find("country")->is_null());
}

TEST_F(Search, DateAndTimeFiltersUseTheDisplayBasis) {
  struct Case {
    JsonObject filters;
    JsonValue basis;
    JsonValue offset;
    Calls expected;
  };
  const Case cases[] = {
      // 20240430 233000 UTC is 2024-05-01 08:30 at UTC+9
      {{{"date", "2024-05-01"}}, "LOCAL", 540, {"W1AW", "JA1AAA", "JA1XYZ", "Q1AB/KH6"}},
      {{{"date", "2024-05-01"}}, "UTC", 0, {"W1AW", "JA1AAA", "JA1XYZ"}},
      {{{"date", "2024-05-01"}}, "UTC", 540, {"W1AW", "JA1AAA", "JA1XYZ"}},  // offset unused
      {{{"date", "20240501"}}, "local", "540", {"W1AW", "JA1AAA", "JA1XYZ", "Q1AB/KH6"}},
      // 20240502 0000 UTC is still 2024-05-01 at UTC-5
      {{{"date", "2024/05/01"}}, "LOCAL", -300, {"O'HARA", "W1AW", "JA1AAA", "JA1XYZ"}},
      {{{"date", "2024/05"}}, "UTC", 0, {"O'HARA", "W1AW", "JA1AAA", "JA1XYZ"}},
      {{{"date", "2024"}}, "LOCAL", 540,
       {"O'HARA", "W1AW", "JA1AAA", "JA1XYZ", "Q1AB/KH6", "XJA1A"}},
      {{{"time", "08"}}, "UTC", 0, {"XJA1A"}},
      {{{"time", "08:30"}}, "LOCAL", 540, {"Q1AB/KH6"}},
      {{{"time", "0930"}}, "UTC", 0, {"JA1AAA", "JA1XYZ"}},
      {{{"time", "09:30:00"}}, "UTC", 0, {"JA1AAA", "JA1XYZ"}},
      // an empty stored date or time never matches a date or time filter
      {{{"time", "12"}}, "UTC", 0, {"W1AW"}},
      {{{"date", "2023"}}, "UTC", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_json(JsonValue(c.filters)) + " " + json_text(c.basis) + " " +
                 json_text(c.offset));
    EXPECT_EQ(calls(search(c.filters, c.basis, c.offset)), c.expected);
  }
}

TEST_F(Search, TextFilters) {
  struct Case {
    JsonObject filters;
    Calls expected;
  };
  const Case cases[] = {
      {{{"call", "^q1"}}, {"Q1AB/KH6"}},
      {{{"call", "^ja1"}}, {"JA1AAA", "JA1XYZ"}},
      {{{"call", "ja1"}}, {"JA1AAA", "JA1XYZ", "XJA1A"}},
      {{{"call", " ^ "}}, {"O'HARA", "W1AW", "JA1AAA", "JA1XYZ", "Q1AB/KH6", "XJA1A", "VK2ABC",
                           "DL1ABC"}},
      {{{"call", "^" + std::string(20, 'A')}}, {}},
      {{{"satellite", "^ISS"}}, {}},
      {{{"satellite", "iss"}}, {"Q1AB/KH6", "VK2ABC"}},
      {{{"mode", "ss"}}, {"W1AW"}},
      {{{"band", "70"}}, {"W1AW"}},
      {{{"country", "japan"}}, {"JA1AAA", "JA1XYZ", "Q1AB/KH6"}},
      {{{"country", "japan"}, {"call", "xyz"}}, {"JA1XYZ"}},
      // values that look like SQL are only ever data
      {{{"country", "%"}}, {"DL1ABC"}},
      {{{"call", "') OR 1=1 --"}}, {}},
      {{{"call", "' OR ''='"}}, {}},
      {{{"mode", "FM' --"}}, {}},
      {{{"call", "o'h"}}, {"O'HARA"}},
      {{{"satellite", "_"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_json(JsonValue(c.filters)));
    EXPECT_EQ(calls(search(c.filters)), c.expected);
  }
  EXPECT_EQ(search({}).count, 8);  // the table is intact
}

// A mode filter names MODE or SUBMODE: USB finds the row stored as SSB with submode USB.
TEST_F(Search, ModeFilterMatchesTheSubmodeToo) {
  {
    sqlite::Database db(db_);
    db.exec("UPDATE qso_log SET submode = 'USB' WHERE call = 'W1AW'");
  }
  EXPECT_EQ(calls(search({{"mode", "usb"}})), Calls{"W1AW"});
  EXPECT_EQ(calls(search({{"mode", "ssb"}})), Calls{"W1AW"});
  EXPECT_EQ(calls(search({{"mode", "lsb"}})), Calls{});
}

TEST_F(Search, FrequencyPrefixes) {
  struct Case {
    JsonObject filters;
    Calls expected;
  };
  const Case cases[] = {
      {{{"tx", "145"}}, {"O'HARA", "JA1AAA", "JA1XYZ", "Q1AB/KH6", "XJA1A", "DL1ABC"}},
      {{{"tx", "145."}}, {"O'HARA", "JA1AAA", "JA1XYZ", "Q1AB/KH6", "DL1ABC"}},
      {{{"tx", "145.8"}}, {"JA1AAA", "JA1XYZ"}},
      {{{"tx", "145.800"}}, {"JA1XYZ"}},
      {{{"tx", "145.800000"}}, {"JA1XYZ"}},
      {{{"tx", "0"}}, {"VK2ABC"}},  // NULL is written as 0.000000
      {{{"rx", "145.95"}}, {"W1AW"}},
      {{{"tx", " 435 "}, {"rx", "145"}}, {"W1AW"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_json(JsonValue(c.filters)));
    EXPECT_EQ(calls(search(c.filters)), c.expected);
  }
}

TEST_F(Search, YearAndMonth) {
  // year + month with an empty date filter: the display-basis date prefix
  EXPECT_EQ(calls(search({}, "UTC", 0, "2024", "5")),
            (Calls{"O'HARA", "W1AW", "JA1AAA", "JA1XYZ"}));
  EXPECT_EQ(calls(search({}, "LOCAL", 540, 2024, 5)),
            (Calls{"O'HARA", "W1AW", "JA1AAA", "JA1XYZ", "Q1AB/KH6"}));
  EXPECT_EQ(calls(search({}, "UTC", 0, " 2024 ", "")),
            (Calls{"O'HARA", "W1AW", "JA1AAA", "JA1XYZ", "Q1AB/KH6", "XJA1A"}));
  // month alone: the stored UTC month, unshifted
  EXPECT_EQ(calls(search({}, "LOCAL", 540, "", "5")),
            (Calls{"O'HARA", "W1AW", "JA1AAA", "JA1XYZ"}));
  EXPECT_EQ(calls(search({}, "UTC", 0, "", "005")),
            (Calls{"O'HARA", "W1AW", "JA1AAA", "JA1XYZ"}));
  // a date filter overrides the year; a month with a date adds the stored-month condition
  EXPECT_EQ(calls(search({{"date", "2024-03"}}, "UTC", 0, "2023", "")), Calls{"XJA1A"});
  EXPECT_EQ(calls(search({{"date", "2024"}}, "UTC", 0, "", "4")), Calls{"Q1AB/KH6"});
  EXPECT_EQ(calls(search({{"date", "2024-05-01"}}, "LOCAL", 540, "", "04")), Calls{"Q1AB/KH6"});
}

TEST_F(Search, ValidationMessages) {
  struct Case {
    JsonObject filters;
    JsonValue basis, offset, year, month;
    std::string error;
  };
  const Case cases[] = {
      {{}, "EST", 0, "", "", "Invalid time basis"},
      {{}, "UTC", 841, "", "", "Invalid UTC offset"},
      {{}, "UTC", 0, "24", "", "Invalid year"},
      {{}, "UTC", 0, "20245", "", "Invalid year"},
      {{}, "UTC", 0, "２０２４", "", "Invalid year"},
      {{}, "UTC", 0, "", "0", "Invalid month"},
      {{}, "UTC", 0, "", "13", "Invalid month"},
      {{}, "UTC", 0, "", "May", "Invalid month"},
      {{}, "UTC", 0, "", "-5", "Invalid month"},
      {{}, "UTC", 0, "", "0000000000000000000005", ""},
      {{{"date", "2024/5"}}, "UTC", 0, "", "", "DATE: use YYYY, YYYY/MM or YYYY/MM/DD"},
      {{{"date", "2024/02/30"}}, "UTC", 0, "", "", "Invalid DATE"},
      {{{"time", "25"}}, "UTC", 0, "", "", "Invalid TIME"},
      {{{"time", "9"}}, "UTC", 0, "", "", "TIME: use HH, HH:MM or HH:MM:SS"},
      {{{"call", std::string(22, 'A')}}, "UTC", 0, "", "", "Invalid call"},
      {{{"call", "^" + std::string(20, 'A')}}, "UTC", 0, "", "", ""},
      {{{"satellite", std::string(81, 'S')}}, "UTC", 0, "", "", "Invalid satellite"},
      {{{"mode", std::string(81, 'M')}}, "UTC", 0, "", "", "Invalid mode"},
      {{{"band", std::string(81, 'B')}}, "UTC", 0, "", "", "Invalid band"},
      {{{"country", std::string(81, 'C')}}, "UTC", 0, "", "", "Invalid country"},
      {{{"country", std::string(80, 'C')}}, "UTC", 0, "", "", ""},
      {{{"tx", "145.8000001"}}, "UTC", 0, "", "", "Invalid TX"},
      {{{"tx", "12345"}}, "UTC", 0, "", "", "Invalid TX"},
      {{{"tx", ".5"}}, "UTC", 0, "", "", "Invalid TX"},
      {{{"tx", "145%"}}, "UTC", 0, "", "", "Invalid TX"},
      {{{"rx", "1.2.3"}}, "UTC", 0, "", "", "Invalid RX"},
      {{{"call", JsonValue(formats::JsonArray{})}}, "UTC", 0, "", "", "Invalid call"},
      {{{"limit", -1}}, "UTC", 0, "", "", SEARCH_LIMIT_MESSAGE},
      {{{"limit", 1001}}, "UTC", 0, "", "", SEARCH_LIMIT_MESSAGE},
      {{{"limit", "5"}}, "UTC", 0, "", "", SEARCH_LIMIT_MESSAGE},
      {{{"limit", 2.5}}, "UTC", 0, "", "", SEARCH_LIMIT_MESSAGE},
      {{{"limit", 1000}, {"offset", 0}}, "UTC", 0, "", "", ""},
      {{{"offset", 10}}, "UTC", 0, "", "", SEARCH_OFFSET_MESSAGE},
      {{{"limit", 0}, {"offset", -1}}, "UTC", 0, "", "", SEARCH_OFFSET_MESSAGE},
      // the first failing test wins
      {{{"tx", "x"}, {"call", std::string(22, 'A')}}, "UTC", 0, "", "", "Invalid call"},
      {{{"date", "x"}}, "UTC", 0, "", "13", "Invalid month"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_json(JsonValue(c.filters)) + " year " + json_text(c.year) + " month " +
                 json_text(c.month));
    EXPECT_EQ(error_of(c.filters, c.basis, c.offset, c.year, c.month), c.error);
  }
}

TEST_F(Search, QueryKeepsFilterValuesOutOfTheStatement) {
  logbook::SearchQuery q = query_of({{"call", "^x' OR 1=1"}, {"tx", "145"}}, "LOCAL", -300, "5");
  EXPECT_EQ(q.where.find("OR 1=1"), std::string::npos);
  EXPECT_EQ(q.params, (std::vector<std::string>{"05", "X' OR 1=1", "X' OR 1=2", "X' OR 1=1",
                                                "X' OR 1=1", "145", "145"}));
  EXPECT_EQ(q.where,
            " WHERE substr(coalesce(qso_date, ''), 5, 2) = ?"
            " AND upper(coalesce(call,'')) >= ? AND upper(coalesce(call,'')) < ?"
            " AND substr(upper(coalesce(call,'')),1,length(?)) = ?"
            " AND substr(printf('%.6f', freq),1,length(?)) = ?");
  EXPECT_EQ(query_of({}, "UTC", 0).where, "");
  EXPECT_NE(query_of({{"time", "12"}}, "UTC", 0).where.find("'+0 minutes'"), std::string::npos);
  EXPECT_NE(query_of({{"date", "2024"}}, "LOCAL", -300).where.find("'-300 minutes'"),
            std::string::npos);
}

// The reply text as the route used to write it: the JSON values of search_kavrel_qsos.
std::string reply_from_values(const SearchResult& r) {
  return to_json(JsonValue(JsonObject{{"status", "ok"},
                                      {"count", r.count},
                                      {"shown", static_cast<std::int64_t>(r.rows.size())},
                                      {"truncated", r.truncated},
                                      {"results", r.rows}}));
}

std::string body_of(const http::HttpReply& reply) {
  if (!reply.body_source) return reply.body;
  std::string out, buffer(4096, '\0');
  while (const std::size_t n = reply.body_source->read(buffer.data(), buffer.size())) {
    out.append(buffer, 0, n);
  }
  return out;
}

TEST_F(Search, WrittenReplyHasTheBytesOfTheJsonValues) {
  // Text that JSON escapes or keeps as UTF-8, numbers in their shortest form, NULLs.
  insert({{"JA1東京", "20240501", "1200", "FM", "2m", 145.0, 1e-7, "\"quoted\" \\ sat", "PM95",
           "日本 Zürich"},
          {"Q1\t\n\r\x01\x1f\x7f", "20240501", "120001", "F\bM", "2m", -0.0, 1e16, "\f", NUL, "€"}});
  struct Case {
    const char* name;
    JsonObject filters;
    JsonValue basis, offset;
  };
  const Case cases[] = {
      {"every row", {}, "UTC", 0},
      {"local day", {{"date", "2024-05-01"}}, "LOCAL", 540},
      {"call prefix", {{"call", "^q1"}}, "UTC", 0},
      {"nothing found", {{"call", "^ZZ"}}, "UTC", 0},
  };
  for (const Case& c : cases) {
    const SearchResult values = search(c.filters, c.basis, c.offset);
    const std::string expected = reply_from_values(values);
    // In memory, spilled at once, spilled after the first bytes.
    for (std::size_t memory_limit : {std::size_t{1} << 20, std::size_t{0}, std::size_t{100}}) {
      SCOPED_TRACE(std::string(c.name) + ", memory limit " + std::to_string(memory_limit));
      http::HttpReply reply = search_kavrel_qsos_reply(
          parse_search_request(body(c.filters, c.basis, c.offset)), db_, memory_limit);
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.content_type, http::JSON_CONTENT_TYPE);
      EXPECT_EQ(body_of(reply), expected);
      EXPECT_EQ(reply.body_source->size(), expected.size());
    }
  }
  EXPECT_NE(reply_from_values(search({})).find(R"("call": "Q1\t\n\r\u0001\u001f)" "\x7f\""), std::string::npos);
}

// The route searches on the server's kept read connections, and its replies have the bytes of
// a search on a connection of its own, also for calls stored in lower or mixed case.
TEST_F(Search, RouteSearchesOnTheKeptReadConnections) {
  insert({{"ja1low", "20240503", "0100", "FM", "2m", 145.9, 435.8, "so-50", "", "japan"},
          {"Ja1Mix", "20240503", "010000", "FM", "2m", 145.9, 435.8, "SO-50", "", "Japan"}});
  logbook::SearchReaders readers(db_);
  RouteContext ctx;
  ctx.readers = &readers;
  const char* const bodies[] = {
      R"({})",
      R"({"call": "^ja1"})",
      R"({"call": "^JA1", "timeBasis": "LOCAL", "utcOffsetMinutes": 540, "date": "2024-05-01"})",
      R"({"call": "ja1"})",
      R"({"satellite": "so-50"})",
      R"({"call": "^ZZ"})",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    const logbook::SearchFilters filters = parse_search_request(decode_json_object(body));
    const std::string own = body_of(search_kavrel_qsos_reply(filters, db_));
    const http::HttpReply pooled = satsearch_route(filters, ctx);
    EXPECT_EQ(pooled.status, 200);
    EXPECT_EQ(body_of(pooled), own);
  }
  EXPECT_NE(body_of(satsearch_route(parse_search_request(decode_json_object(R"({"call": "^ja1"})")), ctx))
                .find("Ja1Mix"),
            std::string::npos);
  EXPECT_EQ(ctx.readers->opened(), 1u);
}

// A page: the count of every matching row, the rows of the page in the search's order, each with
// its new marks and the upload ledger's states of its QSO, however old.
TEST_F(Search, APageCountsEveryRowAndCarriesMarksAndLedgerStates) {
  uploads::UploadLedger(logbook::Logbook({db_.parent_path(), db_, {}})).init();
  {
    sqlite::Database db(db_);
    uploads::UploadLedger::mark_recorded_in(db, {"JA1XYZ", "20240501", "0930", "2m", "FM"}, formats::Settings{});
  }
  logbook::SearchReaders readers(db_);
  RouteContext ctx;
  ctx.readers = &readers;
  struct Case {
    const char* body;
    std::int64_t count;
    Calls calls;
  };
  const Case cases[] = {
      {R"({"limit": 3})", 8, {"O'HARA", "W1AW", "JA1AAA"}},
      {R"({"limit": 3, "offset": 3})", 8, {"JA1XYZ", "Q1AB/KH6", "XJA1A"}},
      {R"({"limit": 3, "offset": 6})", 8, {"VK2ABC", "DL1ABC"}},
      {R"({"limit": 0})", 8, {}},
      {R"({"call": "ja1", "limit": 2, "offset": 1})", 3, {"JA1XYZ", "XJA1A"}},
      {R"({"call": "^ja1", "limit": 5})", 2, {"JA1AAA", "JA1XYZ"}},
      {R"({"limit": 5, "offset": 100})", 8, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const JsonValue reply =
        formats::parse_json(body_of(satsearch_route(parse_search_request(decode_json_object(c.body)), ctx)));
    EXPECT_EQ(reply.find("count")->as_int(), c.count);
    EXPECT_EQ(reply.find("shown")->as_int(), static_cast<std::int64_t>(c.calls.size()));
    Calls calls;
    for (const JsonValue& row : reply.find("results")->as_array()) {
      calls.push_back(row.find("call")->as_string());
      EXPECT_EQ(to_json(*row.find("new")), R"({"call": true, "onSatellite": true, "dxcc": false})");
      const formats::JsonObject& states = row.find("uploads")->as_object();
      if (calls.back() != "JA1XYZ") {
        EXPECT_TRUE(states.empty()) << to_json(*row.find("uploads"));
        continue;
      }
      ASSERT_EQ(states.size(), 4u);  // LoTW, eQSL, Club Log, QRZ
      for (const auto& [service, state] : states) EXPECT_EQ(state.find("state")->as_string(), "skipped") << service;
    }
    EXPECT_EQ(calls, c.calls);
  }
}

TEST_F(Search, EmptyLogbook) {
  fs::path empty = dir_ / "empty.db";
  logbook::init_logbook_db(empty);
  SearchResult r = search_kavrel_qsos(parse_search_request(body({})), empty);
  EXPECT_EQ(r.count, 0);
  EXPECT_TRUE(r.rows.empty());
  EXPECT_FALSE(r.truncated);
}

TEST_F(Search, DatabaseFailuresAreServerErrors) {
  const fs::path missing = dir_ / "missing.db";
  // Validation comes first: a bad filter is a request error even without a database.
  EXPECT_THROW(search_kavrel_qsos(parse_search_request(body({}, "UTC", 0, "24")), missing),
               formats::RequestError);
  // A missing logbook fails and is not created by the search.
  try {
    search_kavrel_qsos(parse_search_request(body({})), missing);
    ADD_FAILURE() << "no error for a missing logbook";
  } catch (const formats::RequestError&) {
    ADD_FAILURE() << "a missing logbook is not a request error";
  } catch (const std::exception&) {
  }
  EXPECT_FALSE(fs::exists(missing));

  // A database without the table.
  const fs::path bare = dir_ / "bare.db";
  sqlite::Database(bare).exec("CREATE TABLE other (x)");
  EXPECT_THROW(
      {
        try {
          search_kavrel_qsos(parse_search_request(body({})), bare);
        } catch (const formats::RequestError&) {
          FAIL() << "a missing table is not a request error";
        }
      },
      std::exception);
}

}  // namespace
}  // namespace kavrel::log_server
