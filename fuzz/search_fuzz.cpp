// Fuzz target: the validation of a logbook search (/satsearch body) and the query it builds,
// parsed from the body as the router parses it. No database is opened. Every value reaches the SQL
// as a parameter: the clause has exactly one placeholder per parameter.
#include <algorithm>
#include <string>

#include "formats/input_errors.h"
#include "formats/json.h"
#include "fuzz_support.h"
#include "log_server/search_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kavrel::formats::JsonValue body;
  try {
    body = kavrel::formats::parse_json(fuzz::as_text(data, size));
  } catch (const kavrel::formats::RequestError&) {
    return 0;
  }
  kavrel::logbook::SearchQuery query;
  try {
    query = kavrel::logbook::build_search_query(kavrel::log_server::parse_search_request(body));
  } catch (const kavrel::formats::RequestError&) {
    return 0;
  }
  const auto placeholders = std::count(query.where.begin(), query.where.end(), '?');
  fuzz::require(static_cast<std::size_t>(placeholders) == query.params.size(),
                "one placeholder per parameter");
  return 0;
}
