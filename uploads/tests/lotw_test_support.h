// Shared pieces of the LoTW confirmation tests: report texts written as LoTW writes them, a
// satellite logbook with a few QSOs, and the stored tables as text for before/after checks.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "logbook/adif_reader.h"
#include "logbook/logbook.h"
#include "logbook/logbook_db.h"
#include "logbook/logbook_writer.h"
#include "sqlite/database.h"
#include "test_support/scratch_dir.h"
#include "uploads/lotw_store.h"
#include "uploads/upload_ledger.h"

namespace kavrel::test_support {
namespace fs = std::filesystem;

// One ADIF field as LoTW writes it, on its own line.
inline std::string field(const std::string& name, const std::string& value) {
  return "<" + name + ":" + std::to_string(value.size()) + ">" + value + "\n";
}

// A LoTW record: call, date, time, band, mode, satellite, then any further fields; "<eor>".
inline std::string lotw_record(const std::string& call, const std::string& time, const std::string& sat,
                               const std::string& band, const std::string& more = "") {
  return field("CALL", call) + field("BAND", band) + field("MODE", "FM") + field("QSO_DATE", "20250131") +
         field("TIME_ON", time) + field("PROP_MODE", "SAT") + field("SAT_NAME", sat) +
         "<APP_LoTW_QSO_TIMESTAMP:20>2025-01-31T" + time.substr(0, 2) + ":" + time.substr(2, 2) +
         ":00Z // QSO Date & Time; ISO-8601\n" + more + "<eor>\n\n";
}

// The confirmation fields of a partner.
inline std::string confirmation(const std::string& grid, const std::string& state, const std::string& dxcc,
                                const std::string& country) {
  std::string out = field("QSL_RCVD", "Y") + field("QSLRDATE", "20250202");
  if (!grid.empty()) out += field("GRIDSQUARE", grid);
  if (!state.empty()) out += field("STATE", state);
  return out + field("DXCC", dxcc) + field("COUNTRY", country);
}

// A report as LoTW's ADIF output writes one: a header of free text, fields with "//" comments
// and APP_LoTW_NUMREC, the since-value (name APP_LoTW_LASTQSL or APP_LoTW_LASTQSORX), <eoh>, the
// records, the end mark <APP_LoTW_EOF>; CRLF line ends.
inline std::string lotw_report(const std::string& since_name, const std::string& since,
                               const std::vector<std::string>& records) {
  std::string out = "ARRL Logbook of the World Status Report\nGenerated at 2025-02-03 00:00:00\nfor JA1AB\nQuery:\n"
                    "    QSO RX SINCE: 1900-01-01 00:00:00 (user supplied value)\n\n";
  out += field("PROGRAMID", "LoTW") + "<" + since_name + ":" + std::to_string(since.size()) + ">" + since +
         " // since-value for the next query\n" + field("APP_LoTW_NUMREC", std::to_string(records.size())) + "\n<eoh>\n";
  for (const std::string& r : records) out += r;
  out += "<APP_LoTW_EOF>\n";
  std::string crlf;
  for (char c : out) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return crlf;
}

// A satellite QSO row of the logbook as the writer stores one.
inline logbook::QsoRecord logbook_qso(const std::string& call, const std::string& time, const std::string& sat,
                                      const std::string& band, const std::string& dxcc = "",
                                      const std::string& country = "", const std::string& freq = "145.900") {
  logbook::QsoRecord r = logbook::parse_adi_entry_no_lookup(
      "<CALL:" + std::to_string(call.size()) + ">" + call + " <QSO_DATE:8>20250131 <TIME_ON:6>" + time +
      " <MODE:2>FM <BAND:" + std::to_string(band.size()) + ">" + band + " <FREQ:" + std::to_string(freq.size()) +
      ">" + freq + " <PROP_MODE:3>SAT <SAT_NAME:" + std::to_string(sat.size()) + ">" + sat + " <EOR>");
  if (!dxcc.empty()) r.set("dxcc", std::int64_t{std::stoll(dxcc)});
  r.set("country", country);
  return r;
}

// A fresh logbook in a scratch directory, with the tables the server creates at start-up.
class LotwLogbook : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace("kavrel_lotw_test");
    db_ = scratch_->path() / "Sat_logbook.db";
    logbook::init_logbook_db(db_);
    logbook_.emplace(logbook::LogbookPaths{scratch_->path(), db_, scratch_->path() / "dxcc_list.db"});
    ledger_.emplace(*logbook_);
    ledger_->init();
    uploads::init_lotw_store(db_);
    writer_ = logbook_->writer();
  }
  void TearDown() override {
    writer_.reset();
    ledger_.reset();
    logbook_.reset();
    scratch_.reset();
  }

  // Every row of a query, columns joined by "|", rows by line feeds.
  std::string dump(const std::string& sql) const {
    sqlite::Database db(db_);
    sqlite::Statement st(db, sql);
    std::string out;
    while (st.step()) {
      for (int i = 0; i < st.column_count(); ++i) out += (i ? "|" : "") + std::string(st.column_text(i));
      out += "\n";
    }
    return out;
  }
  // lotw_qso, the ledger and the since-values (not the last sync's outcome).
  std::string stored() const {
    return dump("SELECT * FROM lotw_qso ORDER BY call, time_on, sat_name") + "--\n" +
           dump("SELECT * FROM upload_ledger ORDER BY call, time_on, service") + "--\n" +
           dump("SELECT * FROM lotw_state WHERE name NOT LIKE 'last_sync_%' ORDER BY name");
  }

  std::optional<test_support::ScratchDir> scratch_;
  fs::path db_;
  std::optional<logbook::Logbook> logbook_;  // of db_
  std::optional<uploads::UploadLedger> ledger_;  // of logbook_
  std::shared_ptr<logbook::LogbookWriter> writer_;  // logbook_'s
};

}  // namespace kavrel::test_support
