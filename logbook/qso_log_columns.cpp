// The column names of qso_log. The CREATE TABLE statement in logbook_db.cpp names the same
// columns in the same order; stored logbooks keep that statement, so it stays as written.
#include "logbook/qso_log_columns.h"

namespace kavrel::logbook {

const std::vector<std::string> ALL_COLUMNS = {
    "call",         "gridsquare",   "mode",          "rst_sent",         "rst_rcvd",
    "qso_date",     "time_on",      "qso_date_off",  "time_off",         "band",
    "freq",         "freq_rx",      "prop_mode",     "sat_name",         "station_callsign",
    "my_gridsquare", "qth",         "name",          "itu",              "cqz",
    "dxcc",         "country",      "eqsl_qsl_sent", "first_letter"};

// Initialised after ALL_COLUMNS: definitions within one file are initialised in order.
const std::vector<std::string> QSO_LOG_COLUMNS = [] {
  std::vector<std::string> columns = {"id"};
  for (const std::string& name : ALL_COLUMNS) {
    columns.push_back(name);
    if (name == "mode") columns.push_back("submode");
  }
  columns.push_back("srx");
  columns.push_back("stx");
  return columns;
}();

const std::vector<std::string> OWN_STATION_COLUMNS = {"my_vucc_grids", "my_state"};

const std::vector<std::string> PAPER_QSL_COLUMNS = {"qsl_rcvd", "qslrdate"};

}  // namespace kavrel::logbook
