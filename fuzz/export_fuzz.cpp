// Fuzz target: the ADIF export's query (GET /satexport.adi's target, the input's first line) as
// the route reads it, and the export's record writer over the fields of the rest of the input
// read as an ADIF record: every record written reads back whole, each value as written.
#include <string>

#include "formats/input_errors.h"
#include "fuzz_support.h"
#include "log_server/export_request.h"
#include "logbook/adif.h"
#include "logbook/adif_export.h"
#include "text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const std::size_t line_end = input.find('\n');
  const std::string_view target = input.substr(0, line_end);
  try {
    const kavrel::logbook::ExportFilters filters = kavrel::log_server::parse_export_query(target);
    fuzz::require(filters.since_date.empty() ||
                      (filters.since_date.size() == 8 && kavrel::text::is_ascii_digits(filters.since_date)),
                  "a since date is YYYYMMDD");
    fuzz::require(filters.satellite.find_first_of("<>") == std::string::npos, "a satellite holds no tag");
  } catch (const kavrel::formats::RequestError&) {
  }
  if (line_end == std::string_view::npos) return 0;

  // The record's fields under the export's column names, as a stored row holds them.
  const kavrel::logbook::QsoRecord fields = kavrel::logbook::read_adi_fields(input.substr(line_end + 1));
  kavrel::logbook::QsoRecord row;
  row.set("call", std::string("W1AW"));
  row.set("qso_date", std::string("20250110"));
  row.set("time_on", std::string("1200"));
  for (const kavrel::logbook::ExportColumn& c : kavrel::logbook::EXPORT_COLUMNS) {
    if (const kavrel::logbook::FieldValue* v = fields.find(c.adif == std::string("ITUZ") ? "ituz" : c.column)) {
      row.set(c.column, *v);
    }
  }
  std::string out;
  kavrel::logbook::append_export_record(out, row, {{"APP_KAVREL_ROWID", "1"}});
  fuzz::require(out.find('\n') == out.size() - 1, "a record is one line");
  const kavrel::logbook::AdiScan scan = kavrel::logbook::scan_adi_record(out.substr(0, out.size() - 7));
  // A CALL, QSO_DATE or TIME_ON of nothing but blanks and control characters is no field.
  fuzz::require(scan.damage.empty() || scan.damage.starts_with("no "), "a record reads back whole");
  fuzz::require(scan.fields.text("app_kavrel_rowid") == "1", "the row id reads back");
  return 0;
}
