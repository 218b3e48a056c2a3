// End-to-end, POSIX only: the ADIF export of the real program read back by independent readers,
// each reading every record: the real TQSL signs it offline with the test identity Q1ABC, PyQSO's
// ADIF reader (Debian's pyqso) and the npm reader adif-parser-ts (pinned, fetched into a cache
// by scripts/npm_test_package.sh) read it, and the QSL fields they keep are those of the ledger,
// LoTW's confirmations and the paper card marked through the page's action. A reader that is not
// installed is skipped. On port 5000.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "formats/json.h"
#include "logbook/adif_reader.h"
#include "logbook/adif_writer.h"
#include "logbook/logbook.h"
#include "logbook/logbook_db.h"
#include "sqlite/database.h"
#include "test_support/console_recording.h"
#include "test_support/scratch_dir.h"
#include "test_support/server_process.h"
#include "uploads/lotw_store.h"
#include "uploads/upload_ledger.h"

namespace kavrel::test_support {
namespace {
namespace fs = std::filesystem;

const fs::path SOURCE = fs::path(KAVREL_SOURCE_DIR);
const fs::path IDENTITY = SOURCE / ".." / "shared" / "fixtures" / "tqsl";
constexpr const char* NPM_READER = "adif-parser-ts@0.7.7";
constexpr const char* NPM_READER_SHA256 = "9a56ae10e3c88b21249c4e7b3e62401ab9b7d4b8074ddbd0457458d19668d930";

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The command's standard output; status its exit status.
std::string output_of(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int raw = pclose(pipe);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

struct Qso {
  const char* call;
  const char* date;
  const char* time;
  const char* sat;
  const char* lotw;     // ledger states (nullptr: no row)
  const char* eqsl;
  const char* clublog;
  bool confirmed;       // LoTW reports the partner's confirmation (20250201)
  bool paper;           // the operator marks the paper card received (20250301)
  // What the export says:
  std::map<std::string, std::string> fields;
};
const Qso QSOS[] = {
    {"W1AW", "20250110", "120000", "AO-91", "confirmed", "sent", "sent", true, true,
     {{"LOTW_QSL_SENT", "Y"}, {"LOTW_QSL_RCVD", "Y"}, {"LOTW_QSLRDATE", "20250201"}, {"EQSL_QSL_SENT", "Y"},
      {"CLUBLOG_QSO_UPLOAD_STATUS", "Y"}, {"QSL_RCVD", "Y"}, {"QSLRDATE", "20250301"}}},
    {"K1ABC", "20250111", "130500", "SO-50", "accepted", "failed", "skipped", false, false,
     {{"LOTW_QSL_SENT", "Y"}, {"LOTW_QSL_RCVD", "N"}, {"EQSL_QSL_SENT", "Q"}, {"CLUBLOG_QSO_UPLOAD_STATUS", "N"}}},
    {"VE3AAA", "20250201", "150000", "RS-44", nullptr, nullptr, nullptr, false, true,
     {{"LOTW_QSL_RCVD", "N"}, {"QSL_RCVD", "Y"}, {"QSLRDATE", "20250301"}}},
    {"JA1ZZZ", "20250202", "160000", "AO-91", "failed", "skipped", "unknown", false, false,
     {{"LOTW_QSL_SENT", "Q"}, {"LOTW_QSL_RCVD", "N"}, {"EQSL_QSL_SENT", "N"}}},
};
const char* const QSL_FIELDS[] = {"LOTW_QSL_SENT", "LOTW_QSL_RCVD", "LOTW_QSLRDATE", "EQSL_QSL_SENT",
                                  "CLUBLOG_QSO_UPLOAD_STATUS", "QSL_RCVD", "QSLRDATE"};

// The logbook the server starts on: the QSOs, their ledger rows and LoTW's confirmations.
void lay_out_logbook(const fs::path& db_path) {
  ConsoleRecording quiet;
  logbook::init_logbook_db(db_path);
  uploads::UploadLedger(logbook::Logbook({db_path.parent_path(), db_path, {}})).init();
  uploads::init_lotw_store(db_path);
  std::vector<logbook::QsoRecord> rows;
  for (const Qso& q : QSOS) {
    rows.push_back(logbook::parse_adi_entry_no_lookup(logbook::format_adif_record(
        {.call = q.call, .qso_date = q.date, .time_on = q.time, .mode = "FM", .band = "70cm", .freq = "435.250",
         .freq_rx = "145.960", .station_callsign = "Q1ABC", .my_gridsquare = "FN31", .my_vucc_grids = {}, .my_state = {}, .sat_name = q.sat, .country = {}})));
  }
  logbook::insert_to_db(rows, db_path);
  sqlite::Database db(db_path);
  for (std::size_t i = 0; i < std::size(QSOS); ++i) {
    const Qso& q = QSOS[i];
    const logbook::QsoIdentity key = logbook::get_qso_identity(rows[i]);
    for (const auto& [service, state] : {std::pair{"LoTW", q.lotw}, {"eQSL", q.eqsl}, {"ClubLog", q.clublog}}) {
      if (!state) continue;
      sqlite::Statement row(db, "INSERT INTO upload_ledger (call, qso_date, time_on, band, mode, service, state,"
                                " changed_at) VALUES (?, ?, ?, ?, ?, ?, ?, '2025-02-03T00:00:00.000Z')");
      int n = 1;
      for (const std::string* part : {&key.call, &key.qso_date, &key.time_on, &key.band, &key.mode}) row.bind(n++, std::string_view(*part));
      row.bind(n++, std::string_view(service));
      row.bind(n++, std::string_view(state));
      row.step();
    }
    if (q.confirmed) {
      sqlite::Statement row(db, "INSERT INTO lotw_qso (call, qso_date, time_on, band, mode, sat_name, qsl_rcvd, qslrdate,"
                                " qso_id) VALUES (?, ?, ?, '70CM', 'FM', ?, 'Y', '20250201', ?)");
      row.bind(1, std::string_view(q.call));
      row.bind(2, std::string_view(q.date));
      row.bind(3, std::string_view(q.time));
      row.bind(4, std::string_view(q.sat));
      row.bind(5, static_cast<std::int64_t>(i + 1));
      row.step();
    }
  }
}

class ExportReaders : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ServerProcess server("[Logging]\nSTATION_CALLSIGN = Q1ABC\nMY_GRIDSQUARE = FN31\n");
    lay_out_logbook(server.log_dir() / "Sat_logbook.db");
    server.start();
    ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
    for (const Qso& q : QSOS) {
      if (!q.paper) continue;
      const HttpResult marked = http_post("/satqslrcvd", std::string(R"({"call": ")") + q.call + R"(", "qsoDate": ")" +
                                                             q.date + R"(", "timeOn": ")" + q.time +
                                                             R"(", "received": true, "date": "2025-03-01"})");
      ASSERT_EQ(marked.status, 200) << marked.raw;
    }
    const HttpResult exported = http_get("/satexport.adi");
    EXPECT_EQ(server.interrupt(), 0);
    ASSERT_EQ(exported.status, 200) << exported.raw;
    ASSERT_NE(exported.head.find("Content-Disposition: attachment; filename=\"kavrel-"), std::string::npos) << exported.head;
    files_ = new ScratchDir("kavrel_export_readers");
    write_bytes(files_->path() / "export.adi", exported.body);
  }
  static void TearDownTestSuite() {
    delete files_;
    files_ = nullptr;
  }
  static fs::path export_file() { return files_->path() / "export.adi"; }

  // Each record a reader printed (a JSON list of objects) against the table: every QSO once, in
  // order, with each QSL field the reader keeps as the export wrote it.
  static void expect_every_record(const std::string& reader_json, const std::vector<std::string>& kept) {
    const formats::JsonValue records = formats::parse_json(reader_json);
    ASSERT_TRUE(records.is_array()) << reader_json;
    ASSERT_EQ(records.as_array().size(), std::size(QSOS)) << reader_json;
    for (std::size_t i = 0; i < std::size(QSOS); ++i) {
      const Qso& q = QSOS[i];
      SCOPED_TRACE(q.call);
      const formats::JsonValue& r = records.as_array()[i];
      const auto text = [&](const char* name) {
        const formats::JsonValue* v = r.find(name);
        return v && v->is_string() ? v->as_string() : std::string();
      };
      EXPECT_EQ(text("CALL"), q.call);
      EXPECT_EQ(text("QSO_DATE"), q.date);
      EXPECT_EQ(text("SAT_NAME"), q.sat);
      for (const std::string& name : kept) {
        const auto it = q.fields.find(name);
        EXPECT_EQ(text(name.c_str()), it == q.fields.end() ? "" : it->second) << name;
      }
    }
  }

  static ScratchDir* files_;
};
ScratchDir* ExportReaders::files_ = nullptr;

TEST_F(ExportReaders, TheRealTqslSignsEveryRecord) {
  if (!fs::exists("/usr/bin/tqsl") || !fs::exists("/usr/bin/xvfb-run") || !fs::exists(IDENTITY / "cert.pem")) {
    GTEST_SKIP() << "needs /usr/bin/tqsl, /usr/bin/xvfb-run and the test identity in " << IDENTITY;
  }
  ScratchDir home;
  const fs::path h = home.path();
  fs::create_directories(h / ".tqsl" / "certs");
  fs::create_directories(h / ".tqsl" / "keys");
  fs::copy_file(IDENTITY / "cert.pem", h / ".tqsl" / "certs" / "user");
  fs::copy_file(IDENTITY / "keyfile_Q1ABC", h / ".tqsl" / "keys" / "Q1ABC");
  ASSERT_EQ(std::system(("bash " + quoted(IDENTITY / "mkstation.sh") + " " + quoted(h)).c_str()), 0);
  fs::copy_file(export_file(), h / "in.adi");
  int status = -1;
  const std::string log = output_of("cd " + quoted(h) + " && HOME=" + quoted(h) + " xvfb-run -a -f " +
                                        quoted(h / ".Xauthority") + " /usr/bin/tqsl -d -x -a abort -l Home -o " +
                                        quoted(h / "out.tq8") + " " + quoted(h / "in.adi") + " </dev/null 2>&1",
                                    status);
  ASSERT_EQ(status, 0) << log;
  // TQSL may name the signed file after its input whatever -o says.
  const std::string signed_contacts = output_of("cd " + quoted(h) + " && gzip -dc *.tq8", status);
  ASSERT_EQ(status, 0);
  std::size_t contacts = 0;
  for (std::size_t at = signed_contacts.find(">tCONTACT"); at != std::string::npos; at = signed_contacts.find(">tCONTACT", at + 1)) ++contacts;
  EXPECT_EQ(contacts, std::size(QSOS)) << signed_contacts;
  for (const Qso& q : QSOS) {
    EXPECT_NE(signed_contacts.find(std::string("<SAT_NAME:5>") + q.sat), std::string::npos) << q.sat;
  }
}

// PyQSO keeps only the fields of its own list: of the QSL fields, QSL_RCVD.
TEST_F(ExportReaders, PyqsoReadsEveryRecord) {
  if (!fs::exists("/usr/lib/python3/dist-packages/pyqso/adif.py")) GTEST_SKIP() << "needs Debian's pyqso";
  int status = -1;
  const std::string out = output_of("/usr/bin/python3 " + quoted(SOURCE / "log_server" / "tests" / "readers" / "pyqso_read.py") +
                                        " " + quoted(export_file()),
                                    status);
  ASSERT_EQ(status, 0) << out;
  expect_every_record(out, {"QSL_RCVD"});
}

// Where the pinned npm reader is kept between runs and build trees, as the map data is:
// $KAVREL_NPM_TEST_CACHE, else ~/.cache/kavrel-npm-test (fetched once, then read offline).
fs::path npm_test_cache() {
  if (const char* dir = std::getenv("KAVREL_NPM_TEST_CACHE"); dir && *dir) return dir;
  const char* home = std::getenv("HOME");
  return home && *home ? fs::path(home) / ".cache" / "kavrel-npm-test" : fs::current_path() / "npm-test-cache";
}

TEST_F(ExportReaders, TheNpmReaderReadsEveryRecordWithItsQslFields) {
  int status = -1;
  output_of("command -v node >/dev/null && command -v npm >/dev/null", status);
  if (status != 0) GTEST_SKIP() << "needs node and npm";
  const std::string package =
      output_of("bash " + quoted(SOURCE / "scripts" / "npm_test_package.sh") + " " + NPM_READER + " " +
                    NPM_READER_SHA256 + " " + quoted(npm_test_cache()),
                status);
  ASSERT_EQ(status, 0) << package;
  const std::string out = output_of("node " + quoted(SOURCE / "log_server" / "tests" / "readers" / "adif_parser_read.mjs") +
                                        " " + quoted(fs::path(package.substr(0, package.find_last_not_of('\n') + 1))) + " " +
                                        quoted(export_file()),
                                    status);
  ASSERT_EQ(status, 0) << out;
  expect_every_record(out, {std::begin(QSL_FIELDS), std::end(QSL_FIELDS)});
}

}  // namespace
}  // namespace kavrel::test_support
