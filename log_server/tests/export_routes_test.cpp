// The ADIF export and the paper QSL mark without sockets: each QSO's record carries its stored
// fields and its state at the services as the ledger and LoTW's confirmations say, the filters
// choose the rows, bad queries and bodies are 400, and the history import reads the file back.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "http/spooled_body.h"
#include "log_server/export_reply.h"
#include "log_server/routes.h"
#include "log_server/tests/route_test_head.h"
#include "logbook/adif_reader.h"
#include "logbook/adif_writer.h"
#include "logbook/history_import.h"
#include "logbook/logbook.h"
#include "logbook/logbook_db.h"
#include "sqlite/database.h"
#include "test_support/console_recording.h"
#include "test_support/scratch_dir.h"
#include "uploads/lotw_store.h"
#include "uploads/upload_ledger.h"

namespace kavrel::log_server {
namespace {

std::string body_of(const http::HttpReply& reply) {
  if (!reply.body_source) return reply.body;
  std::string out, buffer(4096, '\0');
  while (const std::size_t n = reply.body_source->read(buffer.data(), buffer.size())) out.append(buffer, 0, n);
  return out;
}

// The records of an export by their row id, read by the monthly logs' reader.
std::map<std::string, logbook::QsoRecord> records_of(const std::string& adi) {
  std::map<std::string, logbook::QsoRecord> records;
  for (const logbook::AdiFileEntry& entry : logbook::read_adi_entries(adi)) {
    logbook::QsoRecord r = logbook::read_adi_fields(entry.text);
    records.emplace(r.text("app_kavrel_rowid"), std::move(r));
  }
  return records;
}

struct Qso {
  const char* call;
  const char* date;
  const char* time;
  const char* sat;
  // Ledger rows: state and ever_sent per service (nullptr: no row).
  const char* lotw;
  const char* eqsl;
  const char* clublog;
  const char* lotw_qslrdate;  // a confirmed LoTW record of the row; nullptr: none
  // The export's fields ("" : absent).
  const char* lotw_sent;
  const char* lotw_rcvd;
  const char* eqsl_sent;
  const char* clublog_status;
};
const Qso QSOS[] = {
    {"W1AW", "20250110", "120000", "AO-91", "confirmed", "sent", "sent", "20250201", "Y", "Y", "Y", "Y"},
    {"K1ABC", "20250111", "130500", "SO-50", "accepted", "failed", "skipped", nullptr, "Y", "N", "Q", "N"},
    {"N2XYZ", "20250112", "1400", "AO-91", "queued", "unknown", "dropped", nullptr, "Q", "N", "Q", ""},
    {"VE3AAA", "20250201", "150000", "RS-44", nullptr, nullptr, nullptr, nullptr, "", "N", "", ""},
    {"JA1ZZZ", "20250202", "160000", "AO-91", "unknown_satellite", "skipped", "failed*", nullptr, "Q", "N", "N", "Y"},
};

class ExportRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_ = logbook::LogbookPaths::in(scratch_.path());
    test_support::ConsoleRecording quiet;
    logbook::init_logbook_db(paths_.sat_db);
    uploads::UploadLedger(logbook::Logbook(paths_)).init();
    uploads::init_lotw_store(paths_.sat_db);
    std::vector<logbook::QsoRecord> rows;
    for (const Qso& q : QSOS) {
      rows.push_back(logbook::parse_adi_entry_no_lookup(logbook::format_adif_record(
          {.call = q.call, .qso_date = q.date, .time_on = q.time, .mode = "FM", .band = "70cm",
           .freq = "435.250", .freq_rx = "145.960", .station_callsign = "Q1ABC", .my_gridsquare = "FN31", .my_vucc_grids = {}, .my_state = {},
           .sat_name = q.sat, .country = "Japan \xE6\x97\xA5\xE6\x9C\xAC"})));
    }
    logbook::insert_to_db(rows, paths_.sat_db);
    sqlite::Database db(paths_.sat_db);
    std::int64_t id = 0;
    for (const Qso& q : QSOS) {
      ++id;
      const logbook::QsoIdentity key = logbook::get_qso_identity(rows[static_cast<std::size_t>(id - 1)]);
      // QRZ's rows take Club Log's states: the two upload statuses are read alike.
      for (const auto& [service, state] : {std::pair{"LoTW", q.lotw}, {"eQSL", q.eqsl}, {"ClubLog", q.clublog}, {"QRZ", q.clublog}}) {
        if (!state) continue;
        std::string name = state;
        const bool ever_sent = name.ends_with('*');
        if (ever_sent) name.pop_back();
        sqlite::Statement row(db, "INSERT INTO upload_ledger (call, qso_date, time_on, band, mode, service, state,"
                                  " changed_at, ever_sent) VALUES (?, ?, ?, ?, ?, ?, ?, '2025-02-03T00:00:00.000Z', ?)");
        int i = 1;
        for (const std::string* part : {&key.call, &key.qso_date, &key.time_on, &key.band, &key.mode}) row.bind(i++, std::string_view(*part));
        row.bind(i++, std::string_view(service));
        row.bind(i++, std::string_view(name));
        row.bind(i++, std::int64_t{ever_sent});
        row.step();
      }
      if (q.lotw_qslrdate) {
        sqlite::Statement row(db, "INSERT INTO lotw_qso (call, qso_date, time_on, band, mode, sat_name, qsl_rcvd,"
                                  " qslrdate, qso_id) VALUES (?, ?, ?, '70CM', 'FM', ?, 'Y', ?, ?)");
        row.bind(1, std::string_view(q.call));
        row.bind(2, std::string_view(q.date));
        row.bind(3, std::string_view(q.time));
        row.bind(4, std::string_view(q.sat));
        row.bind(5, std::string_view(q.lotw_qslrdate));
        row.bind(6, id);
        row.step();
      }
    }
    logbook_ = std::make_shared<const logbook::Logbook>(paths_);
    recorder_ = std::make_unique<const QsoRecorder>(*logbook_, nullptr, QsoRecorder::Ledger::kept);
    router_ = make_router({std::make_shared<const formats::Settings>(formats::Settings::parse("[Logging]\n")),
                           recorder_.get()});
  }
  http::HttpReply get(const std::string& target) { return router_->handle_get(head_of("GET", target)); }
  http::HttpReply post(const std::string& body) {
    test_support::ConsoleRecording quiet;
    return router_->handle_post_body(head_of("POST", "/satqslrcvd"), body);
  }

  test_support::ScratchDir scratch_{"kavrel_export_routes"};
  logbook::LogbookPaths paths_;
  std::shared_ptr<const logbook::Logbook> logbook_;
  std::unique_ptr<const QsoRecorder> recorder_;  // the router holds it by reference
  std::shared_ptr<const http::Router> router_;
};

TEST_F(ExportRoutes, EachRecordCarriesItsFieldsAndItsStateAtTheServices) {
  const http::HttpReply reply = get("/satexport.adi");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.content_type, "application/octet-stream");
  ASSERT_EQ(reply.headers.size(), 2u);
  EXPECT_EQ(reply.headers[0].first, "Content-Disposition");
  EXPECT_TRUE(reply.headers[0].second.starts_with("attachment; filename=\"kavrel-")) << reply.headers[0].second;
  const std::string adi = body_of(reply);
  EXPECT_EQ(reply.body_source->size(), adi.size());
  const std::size_t eoh = adi.find("<EOH>\n");
  ASSERT_NE(eoh, std::string::npos) << adi;
  const std::string header = adi.substr(0, eoh);
  EXPECT_NE(header.find("\n<ADIF_VER:5>3.1.4\n<PROGRAMID:6>Kavrel\n<PROGRAMVERSION:"), std::string::npos) << header;
  EXPECT_NE(header.find("<CREATED_TIMESTAMP:15>20"), std::string::npos) << header;
  EXPECT_NE(header.front(), '<');  // ADIF: a header opens with text, not a tag

  const auto records = records_of(adi);
  ASSERT_EQ(records.size(), std::size(QSOS));
  for (std::size_t i = 0; i < std::size(QSOS); ++i) {
    const Qso& q = QSOS[i];
    SCOPED_TRACE(q.call);
    const logbook::QsoRecord& r = records.at(std::to_string(i + 1));
    EXPECT_EQ(r.text("call"), q.call);
    EXPECT_EQ(r.text("qso_date"), q.date);
    EXPECT_EQ(r.text("time_on"), q.time);
    EXPECT_EQ(r.text("sat_name"), q.sat);
    EXPECT_EQ(r.text("freq"), "435.25");
    EXPECT_EQ(r.text("country"), "Japan \xE6\x97\xA5\xE6\x9C\xAC");  // <COUNTRY:8>: code points
    EXPECT_EQ(r.text("lotw_qsl_sent"), q.lotw_sent);
    EXPECT_EQ(r.text("lotw_qsl_rcvd"), q.lotw_rcvd);
    EXPECT_EQ(r.text("lotw_qslrdate"), q.lotw_qslrdate ? q.lotw_qslrdate : "");
    EXPECT_EQ(r.text("eqsl_qsl_sent"), q.eqsl_sent);
    EXPECT_EQ(r.text("clublog_qso_upload_status"), q.clublog_status);
    EXPECT_EQ(r.text("qrzcom_qso_upload_status"), q.clublog_status);
    EXPECT_FALSE(r.has("qsl_rcvd"));
    EXPECT_FALSE(r.has("first_letter"));
  }
  EXPECT_NE(adi.find("<COUNTRY:8>Japan \xE6\x97\xA5\xE6\x9C\xAC"), std::string::npos);
}

// Beyond its memory bound the export goes on in a temporary file, with the same bytes.
TEST_F(ExportRoutes, ALargeExportMovesToATemporaryFile) {
  logbook::SearchReaders readers(paths_.sat_db, 0);
  const auto now = std::chrono::sys_days{std::chrono::year{2025} / 3 / 1};
  const http::HttpReply small = satexport_reply({}, readers, now, 256);
  const http::HttpReply held = satexport_reply({}, readers, now);
  EXPECT_TRUE(dynamic_cast<const http::SpooledBody&>(*small.body_source).spilled());
  EXPECT_FALSE(dynamic_cast<const http::SpooledBody&>(*held.body_source).spilled());
  EXPECT_EQ(small.headers[0].second, "attachment; filename=\"kavrel-20250301.adi\"");
  const std::string bytes = body_of(small);
  EXPECT_EQ(bytes, body_of(held));
  EXPECT_EQ(records_of(bytes).size(), std::size(QSOS));
}

TEST_F(ExportRoutes, FiltersChooseTheRowsAndBadQueriesAre400) {
  struct Case {
    const char* query;
    std::vector<std::string> ids;
  } cases[] = {
      {"", {"1", "2", "3", "4", "5"}},
      {"?since=2025-02-01", {"4", "5"}},
      {"?since=20250112", {"3", "4", "5"}},
      {"?since=id:3", {"4", "5"}},
      {"?since=id:5", {}},
      {"?satellite=ao-91", {"1", "3", "5"}},
      {"?since=2025-01-11&satellite=AO%2D91", {"3", "5"}},
      {"?since=&satellite=", {"1", "2", "3", "4", "5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const http::HttpReply reply = get(std::string("/satexport.adi") + c.query);
    ASSERT_EQ(reply.status, 200) << reply.body;
    std::vector<std::string> ids;
    for (const auto& [id, record] : records_of(body_of(reply))) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.ids);
  }
  const std::string since = "since: a date YYYY-MM-DD or YYYYMMDD, or id:N for the rows after row N";
  const std::string unknown = "Unknown query: only since and satellite are taken";
  for (const auto& [query, message] : std::vector<std::pair<std::string, std::string>>{
           {"?since=2025-02-30", since}, {"?since=2025-1-5", since}, {"?since=id:", since}, {"?since=id:-1", since},
           {"?since=id:99999999999999999999", since}, {"?since=yesterday", since}, {"?since=%zz", since},
           {"?limit=5", unknown}, {"?since=20250101&since=20250102", unknown},
           {"?satellite=%3Cx%3E", "satellite: a satellite name of at most 64 characters"}}) {
    SCOPED_TRACE(query);
    test_support::ConsoleRecording quiet;
    const http::HttpReply reply = get("/satexport.adi" + query);
    EXPECT_EQ(reply.status, 400);
    EXPECT_NE(reply.body.find(message), std::string::npos) << reply.body;
  }
}

TEST_F(ExportRoutes, APaperCardMarkedReceivedIsInTheExport) {
  EXPECT_EQ(post(R"({"call": "k1abc", "qsoDate": "2025-01-11", "timeOn": "13:05", "received": true, "date": "2025-03-01"})").body,
            R"({"status": "ok", "id": 2, "received": true, "qslrdate": "20250301"})");
  EXPECT_EQ(post(R"({"id": 3, "received": true})").status, 200);
  EXPECT_EQ(post(R"({"id": 3, "received": false})").body,
            R"({"status": "ok", "id": 3, "received": false, "qslrdate": null})");
  const auto records = records_of(body_of(get("/satexport.adi")));
  EXPECT_EQ(records.at("2").text("qsl_rcvd"), "Y");
  EXPECT_EQ(records.at("2").text("qslrdate"), "20250301");
  EXPECT_EQ(records.at("3").text("qsl_rcvd"), "N");
  EXPECT_FALSE(records.at("3").has("qslrdate"));
  EXPECT_FALSE(records.at("1").has("qsl_rcvd"));

  EXPECT_EQ(post(R"({"id": 99, "received": true})").status, 404);
  EXPECT_EQ(post(R"({"call": "K1ABC", "qsoDate": "20250111", "timeOn": "1306", "received": true})").status, 404);
  const std::string qso = "Name the QSO by its id, or by call, qsoDate (YYYY-MM-DD) and timeOn (HHMM, UTC)";
  for (const auto& [body, message] : std::vector<std::pair<std::string, std::string>>{
           {R"({"id": 2})", "received: true or false"},
           {R"({"id": 2, "received": "yes"})", "received: true or false"},
           {R"({"id": 0, "received": true})", "id: a row id, a whole number from 1"},
           {R"({"id": "2", "received": true})", "id: a row id, a whole number from 1"},
           {R"({"call": "K1ABC", "received": true})", qso},
           {R"({"call": "K1ABC", "qsoDate": "20250111", "timeOn": "2561", "received": true})", qso},
           {R"({"id": 2, "received": true, "date": "March"})", "date: the day the card came, YYYY-MM-DD or YYYYMMDD"}}) {
    SCOPED_TRACE(body);
    const http::HttpReply reply = post(body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_NE(reply.body.find(message), std::string::npos) << reply.body;
  }
}

// Two QSOs with the same call, date and time on two bands: the call, date and time alone name
// neither; the band names one.
TEST_F(ExportRoutes, ACallDateAndTimeOfSeveralQsosNeedTheBand) {
  logbook::QsoRecord twin = logbook::parse_adi_entry_no_lookup(
      "<CALL:4>W1AW <QSO_DATE:8>20250110 <TIME_ON:6>120030 <MODE:2>FM <BAND:2>2m <SAT_NAME:5>AO-91");
  {
    test_support::ConsoleRecording quiet;
    logbook::insert_to_db({twin}, paths_.sat_db);
  }
  const http::HttpReply several = post(R"({"call": "W1AW", "qsoDate": "20250110", "timeOn": "1200", "received": true})");
  EXPECT_EQ(several.status, 409);
  EXPECT_NE(several.body.find(R"("ids": [1, 6])"), std::string::npos) << several.body;
  EXPECT_EQ(post(R"({"call": "W1AW", "qsoDate": "20250110", "timeOn": "1200", "band": "2M", "received": true})").status, 200);
  EXPECT_EQ(records_of(body_of(get("/satexport.adi"))).at("6").text("qsl_rcvd"), "Y");
}

// The export copied into another station's log folder comes back whole through the history
// import: every QSO, its fields and its paper QSL.
TEST_F(ExportRoutes, TheHistoryImportReadsTheExportBack) {
  ASSERT_EQ(post(R"({"id": 1, "received": true, "date": "20250301"})").status, 200);
  const std::string adi = body_of(get("/satexport.adi"));
  test_support::ScratchDir other{"kavrel_export_copy"};
  const logbook::LogbookPaths copy = logbook::LogbookPaths::in(other.path());
  test_support::write_bytes(copy.log_dir / "SAT_real_time_log_2025_01.adi", adi);
  {
    test_support::ConsoleRecording quiet;
    logbook::init_logbook_db(copy.sat_db);
    EXPECT_EQ(logbook::sync_satellite_adi_history(logbook::Logbook(copy)), static_cast<int>(std::size(QSOS)));
  }
  const auto rows = [](const std::filesystem::path& db_path) {
    sqlite::Database db(db_path);
    sqlite::Statement s(db, "SELECT call, qso_date, time_on, mode, band, freq, freq_rx, sat_name, prop_mode,"
                            " station_callsign, my_gridsquare, country, rst_sent, rst_rcvd, qsl_rcvd, qslrdate"
                            " FROM qso_log ORDER BY id");
    std::vector<std::vector<std::string>> out;
    while (s.step()) {
      out.emplace_back();
      for (int i = 0; i < s.column_count(); ++i) out.back().emplace_back(logbook::field_text(s.column_value(i)));
    }
    return out;
  };
  const auto stored = rows(paths_.sat_db);
  EXPECT_EQ(rows(copy.sat_db), stored);
  EXPECT_EQ(stored.front().back(), "20250301");
}

}  // namespace
}  // namespace kavrel::log_server
