// Logbook search (/satsearch): up to nine prefix/substring filters over qso_log, dates and times
// filtered in UTC or local time, every matching row returned newest first. Request threads call
// it; it only reads the logbook, through a read-only connection of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "server/json.h"

namespace kavrel {

struct SearchResult {
  JsonArray rows;          // row objects, newest first
  std::int64_t count = 0;  // from the count query
  bool truncated = false;  // always false: every row is returned
};

// Validation failures throw RequestError before the database is touched; database failures
// (including a missing database file, which a search never creates) throw other exceptions.
SearchResult search_kavrel_qsos(const JsonValue& call_fragment, const JsonValue& year,
                                const JsonValue& month, const std::filesystem::path& db_path,
                                const JsonObject& filters, const JsonValue& time_basis,
                                const JsonValue& utc_offset_minutes);

// The WHERE clause (" WHERE ..." or empty) and its parameters, in condition order. Pure; throws
// RequestError with the validation messages. Used by search_kavrel_qsos.
struct SearchQuery {
  std::string where;
  std::vector<std::string> params;
};
SearchQuery build_search_query(const JsonValue& call_fragment, const JsonValue& year,
                               const JsonValue& month, const JsonObject& filters,
                               const JsonValue& time_basis, const JsonValue& utc_offset_minutes);

}  // namespace kavrel
