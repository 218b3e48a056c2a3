// Fuzz target: the validation of a logbook search (/satsearch body) and the query it builds,
// taken from the body as the route takes it. No database is opened. Every value reaches the SQL
// as a parameter: the clause has exactly one placeholder per parameter.
#include <algorithm>
#include <string>

#include "formats/input_errors.h"
#include "formats/json.h"
#include "fuzz_support.h"
#include "log_server/search_request.h"

namespace {

kavrel::formats::JsonValue member_or(const kavrel::formats::JsonValue& body, const char* name,
                            kavrel::formats::JsonValue fallback) {
  const kavrel::formats::JsonValue* v = body.find(name);
  return v ? *v : fallback;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kavrel::formats::JsonValue body;
  try {
    body = kavrel::formats::parse_json(fuzz::as_text(data, size));
  } catch (const kavrel::formats::RequestError&) {
    return 0;
  }
  kavrel::formats::JsonObject filters;
  for (const char* name :
       {"date", "time", "call", "satellite", "mode", "band", "tx", "rx", "country"}) {
    filters.emplace_back(name, member_or(body, name, ""));
  }
  kavrel::logbook::SearchQuery query;
  try {
    query = kavrel::log_server::build_search_query(member_or(body, "call", ""), member_or(body, "year", ""),
                                       member_or(body, "month", ""), filters,
                                       member_or(body, "timeBasis", "UTC"),
                                       member_or(body, "utcOffsetMinutes", 0));
  } catch (const kavrel::formats::RequestError&) {
    return 0;
  }
  const auto placeholders = std::count(query.where.begin(), query.where.end(), '?');
  fuzz::require(static_cast<std::size_t>(placeholders) == query.params.size(),
                "one placeholder per parameter");
  return 0;
}
