// Fuzz target: LoTW's report reader, which reads a reply from the network, and the matcher over
// what it read. Every record taken must be whole (call, band, mode, a real date and time,
// bounded values), since-values must be in LoTW's forms, a report taken as whole must hold the
// records its header counts, and each satellite record must find a logbook row made from itself.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "uploads/lotw_report.h"

using kavrel::uploads::LotwRecord;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto report = kavrel::uploads::parse_lotw_report(fuzz::as_text(data, size));
  if (!report) return 0;
  for (const std::string* since : {&report->last_qsl, &report->last_qsorx}) {
    fuzz::require(since->empty() || since->size() == 10 || since->size() == 19, "a since-value in LoTW's form");
    fuzz::require(since->find('&') == std::string::npos, "a since-value holds no query text");
  }
  if (report->whole && report->numrec) {
    fuzz::require(report->records.size() + report->skipped.size() == *report->numrec, "a whole report holds its count");
  }
  std::vector<kavrel::uploads::LogbookSatRow> rows;
  std::int64_t id = 0;
  for (const LotwRecord& r : report->records) {
    fuzz::require(!r.call.empty() && !r.band.empty() && !r.mode.empty(), "a record has call, band and mode");
    fuzz::require(kavrel::uploads::qso_epoch_seconds(r.qso_date, r.time_on).has_value(), "a record has a real time");
    for (const std::string* v : {&r.call, &r.sat_name, &r.gridsquare, &r.country, &r.state}) {
      fuzz::require(v->size() <= kavrel::uploads::LOTW_MAX_VALUE_BYTES, "values are bounded");
    }
    rows.push_back({++id, r.call, r.qso_date, r.time_on, r.band, r.mode, r.sat_name, r.prop_mode, std::nullopt});
  }
  const kavrel::uploads::LotwMatcher matcher(std::move(rows));
  for (const LotwRecord& r : report->records) {
    if (r.prop_mode == "SAT") fuzz::require(matcher.match(r) != nullptr, "a satellite record matches its own row");
  }
  return 0;
}
