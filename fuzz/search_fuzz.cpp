// Fuzz target: the validation of a logbook search (/satsearch body) and the query it builds,
// parsed from the body as the router parses it. No database is opened. Every value reaches the SQL
// as a parameter: the clause has exactly one placeholder per parameter; a page's limit and
// offset stay within their bounds.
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
  kavrel::logbook::SearchFilters filters;
  try {
    filters = kavrel::log_server::parse_search_request(body);
    query = kavrel::logbook::build_search_query(filters);
  } catch (const kavrel::formats::RequestError&) {
    return 0;
  }
  // A page stays within its bounds; an offset only comes with a limit.
  fuzz::require(!filters.limit || (*filters.limit >= 0 && *filters.limit <= kavrel::log_server::SEARCH_PAGE_MAX),
                "limit within its bounds");
  fuzz::require(filters.offset >= 0 && filters.offset <= kavrel::log_server::SEARCH_OFFSET_MAX &&
                    (filters.limit || filters.offset == 0),
                "offset within its bounds");
  const auto placeholders = std::count(query.where.begin(), query.where.end(), '?');
  fuzz::require(static_cast<std::size_t>(placeholders) == query.params.size(),
                "one placeholder per parameter");
  return 0;
}
