// /satsearch requests: the JSON members checked in a fixed order and turned into the logbook's
// typed filters, and the search answered as JSON rows. Route threads call these; pure except
// for search_kavrel_qsos, which reads the logbook.
#pragma once

#include <cstdint>
#include <filesystem>

#include "formats/json.h"
#include "http/reply.h"
#include "http/spooled_body.h"
#include "logbook/search.h"

namespace kavrel::log_server {

// The members as the route takes them out of the request (absent ones as "" and the defaults
// "UTC" and 0). Each check throws RequestError with its message, in this order: time basis and
// offset, year, month, date, time, call, satellite, mode, band, country, tx, rx.
logbook::SearchFilters parse_search_filters(const formats::JsonValue& call_fragment,
                                            const formats::JsonValue& year,
                                            const formats::JsonValue& month,
                                            const formats::JsonObject& filters,
                                            const formats::JsonValue& time_basis,
                                            const formats::JsonValue& utc_offset_minutes);

// parse_search_filters, then the logbook's WHERE clause.
logbook::SearchQuery build_search_query(const formats::JsonValue& call_fragment,
                                        const formats::JsonValue& year,
                                        const formats::JsonValue& month,
                                        const formats::JsonObject& filters,
                                        const formats::JsonValue& time_basis,
                                        const formats::JsonValue& utc_offset_minutes);

struct SearchResult {
  formats::JsonArray rows;  // row objects, newest first
  std::int64_t count = 0;   // from the count query
  bool truncated = false;   // always false: every row is returned
};

// Validation failures throw RequestError before the database is touched; database failures
// (including a missing database file, which a search never creates) throw other exceptions.
SearchResult search_kavrel_qsos(const formats::JsonValue& call_fragment,
                                const formats::JsonValue& year, const formats::JsonValue& month,
                                const std::filesystem::path& db_path,
                                const formats::JsonObject& filters,
                                const formats::JsonValue& time_basis,
                                const formats::JsonValue& utc_offset_minutes);

// search_kavrel_qsos as the route's 200 reply, the same bytes as json_reply of its result:
// status, count, shown, truncated, results. The rows go straight into the reply text as they are
// read (no JSON values), which stays in memory up to memory_limit bytes and moves to a temporary
// file beyond; failures as search_kavrel_qsos.
http::HttpReply search_kavrel_qsos_reply(
    const formats::JsonValue& call_fragment, const formats::JsonValue& year,
    const formats::JsonValue& month, const std::filesystem::path& db_path,
    const formats::JsonObject& filters, const formats::JsonValue& time_basis,
    const formats::JsonValue& utc_offset_minutes,
    std::size_t memory_limit = http::SpooledBody::DEFAULT_MEMORY_LIMIT);

}  // namespace kavrel::log_server
