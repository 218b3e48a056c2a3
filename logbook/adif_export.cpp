// The ADIF export's header and records, and the read of the rows it holds.
#include "logbook/adif_export.h"

#include <cmath>

#include "formats/date_time.h"
#include "logbook/modes.h"
#include "sqlite/database.h"
#include "text/text.h"

namespace kavrel::logbook {

const std::vector<ExportColumn> EXPORT_COLUMNS = {
    {"call", "CALL"},           {"qso_date", "QSO_DATE"},       {"time_on", "TIME_ON"},
    {"qso_date_off", "QSO_DATE_OFF"}, {"time_off", "TIME_OFF"}, {"mode", "MODE"},
    {"submode", "SUBMODE"},     {"band", "BAND"},               {"freq", "FREQ"},
    {"freq_rx", "FREQ_RX"},     {"prop_mode", "PROP_MODE"},     {"sat_name", "SAT_NAME"},
    {"rst_sent", "RST_SENT"},   {"rst_rcvd", "RST_RCVD"},       {"gridsquare", "GRIDSQUARE"},
    {"name", "NAME"},           {"qth", "QTH"},                 {"country", "COUNTRY"},
    {"dxcc", "DXCC"},           {"cqz", "CQZ"},                 {"itu", "ITUZ"},
    {"station_callsign", "STATION_CALLSIGN"}, {"my_gridsquare", "MY_GRIDSQUARE"},
    {"my_vucc_grids", "MY_VUCC_GRIDS"}, {"my_state", "MY_STATE"}, {"srx", "SRX"},
    {"stx", "STX"},             {"qsl_rcvd", "QSL_RCVD"},       {"qslrdate", "QSLRDATE"}};

namespace {

// A value as the export writes it: characters the monthly logs' writer never writes (control
// characters, "<", ">") as blanks, bytes that start no UTF-8 sequence left out, trimmed.
std::string export_value(std::string_view value) {
  std::string clean;
  for (std::size_t i = 0; i < value.size();) {
    char32_t cp = 0;
    const std::size_t len = text::utf8_sequence_length(value.substr(i), &cp);
    if (len == 0) {
      ++i;
      continue;
    }
    if (text::is_control_character(cp) || cp == '<' || cp == '>') {
      clean += ' ';
    } else {
      clean.append(value.substr(i, len));
    }
    i += len;
  }
  return text::trim(clean);
}

// One field: <NAME:length>value, the length in code points, after a blank unless it opens a line.
void append_field(std::string& out, std::string_view name, const std::string& value) {
  if (!out.empty() && out.back() != '\n') out += ' ';
  out += '<';
  out += name;
  out += ':';
  out += std::to_string(text::utf8_length(value));
  out += '>';
  out += value;
}

std::string value_text(std::string_view column, const FieldValue& value) {
  if (const double* d = std::get_if<double>(&value)) {
    const bool whole_number = column == "dxcc" || column == "cqz" || column == "itu";
    if (whole_number && std::isfinite(*d) && *d == std::floor(*d) && std::fabs(*d) < 1e15) {
      return std::to_string(static_cast<std::int64_t>(*d));
    }
  }
  return field_text(value);
}

std::string export_sql(const ExportFilters& filters) {
  std::string sql = "SELECT id";
  for (const ExportColumn& c : EXPORT_COLUMNS) sql += std::string(", ") + c.column;
  sql += " FROM qso_log";
  std::vector<std::string> conditions;
  if (!filters.since_date.empty()) conditions.push_back("qso_date >= ?");
  if (filters.after_id) conditions.push_back("id > ?");
  if (!filters.satellite.empty()) conditions.push_back("upper(trim(coalesce(sat_name, ''))) = ?");
  for (std::size_t i = 0; i < conditions.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
  return sql + " ORDER BY id";
}

}  // namespace

std::string adif_export_header(std::string_view program_version, std::chrono::sys_seconds created) {
  const std::string stamp =
      formats::adif_date(std::chrono::floor<std::chrono::days>(created)) + " " + formats::adif_time(created);
  std::string header = "Kavrel logbook export, created " + stamp + " UTC\n";
  for (const auto& [name, value] : {std::pair<std::string_view, std::string_view>{"ADIF_VER", "3.1.4"},
                                    {"PROGRAMID", "Kavrel"},
                                    {"PROGRAMVERSION", program_version},
                                    {"CREATED_TIMESTAMP", stamp}}) {
    append_field(header, name, std::string(value));
    header += '\n';
  }
  return header + "<EOH>\n";
}

std::int64_t for_each_export_row(sqlite::Database& db, const ExportFilters& filters,
                                 const std::function<void(std::int64_t id, const QsoRecord& row)>& on_row) {
  sqlite::Statement rows(db, export_sql(filters));
  int index = 1;
  if (!filters.since_date.empty()) rows.bind(index++, std::string_view(filters.since_date));
  if (filters.after_id) rows.bind(index++, *filters.after_id);
  if (!filters.satellite.empty()) rows.bind(index++, std::string_view(filters.satellite));
  std::int64_t count = 0;
  QsoRecord row;
  while (rows.step()) {
    row = QsoRecord();
    for (std::size_t i = 0; i < EXPORT_COLUMNS.size(); ++i) {
      FieldValue value = rows.column_value(static_cast<int>(i + 1));
      if (std::holds_alternative<std::monostate>(value)) continue;
      if (const auto* s = std::get_if<std::string>(&value); s && text::trim(*s).empty()) continue;
      row.set(EXPORT_COLUMNS[i].column, std::move(value));
    }
    ++count;
    on_row(rows.column_int64(0), row);
  }
  return count;
}

void append_export_record(std::string& out, const QsoRecord& row, const ExtraFields& extra) {
  std::string record;
  const auto add = [&](std::string_view name, std::string_view value) {
    const std::string clean = export_value(value);
    if (!clean.empty()) append_field(record, name, clean);
  };
  // A row stored before records carried ADIF's modes holds the mode as the controller named it
  // (USB, FT4): written as ADIF's MODE and SUBMODE (SSB + USB, MFSK + FT4), as records are now,
  // so that readers that know only ADIF's modes take it. A row with its own SUBMODE is as stored.
  AdifMode mode{row.text("mode"), row.text("submode")};
  if (mode.submode.empty()) {
    if (AdifMode adif = adif_mode_of(mode.mode); !adif.submode.empty()) mode = std::move(adif);
  }
  for (const ExportColumn& c : EXPORT_COLUMNS) {
    const std::string_view column = c.column;
    if (column == "mode" || column == "submode") {
      add(c.adif, column == "mode" ? mode.mode : mode.submode);
    } else if (const FieldValue* value = row.find(c.column)) {
      add(c.adif, value_text(c.column, *value));
    }
  }
  for (const auto& [name, value] : extra) add(name, value);
  out += record;
  out += " <EOR>\n";
}

}  // namespace kavrel::logbook
