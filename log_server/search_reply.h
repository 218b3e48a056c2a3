// /satsearch answered from parsed filters: the rows as JSON values, or the route's reply written
// as the rows are read. Route threads call these; they only read the logbook.
#pragma once

#include <cstdint>
#include <filesystem>

#include "formats/json.h"
#include "http/reply.h"
#include "http/spooled_body.h"
#include "logbook/search.h"
#include "logbook/search_readers.h"

namespace kavrel::log_server {

struct SearchResult {
  formats::JsonArray rows;  // row objects, newest first
  std::int64_t count = 0;   // rows found
  bool truncated = false;   // always false: every row is returned
};

// Database failures (including a missing database file, which a search never creates) throw.
SearchResult search_kavrel_qsos(const logbook::SearchFilters& filters,
                                const std::filesystem::path& db_path);

// search_kavrel_qsos as the route's 200 reply, the same bytes as json_reply of its result:
// status, count, shown, truncated, results. With a page (filters.limit): status, count (every
// matching row), shown, truncated, offset, results, each row of the page with "new"
// {"call", "onSatellite", "dxcc"} (first_qsos.h) and "uploads" {"<service>": {"state",
// "changedAt", "outcome"}} from the upload ledger. The rows go straight into the reply text as they are
// read (no JSON values), which stays in memory up to memory_limit bytes and moves to a temporary
// file beyond; failures as search_kavrel_qsos.
http::HttpReply search_kavrel_qsos_reply(
    const logbook::SearchFilters& filters, const std::filesystem::path& db_path,
    std::size_t memory_limit = http::SpooledBody::DEFAULT_MEMORY_LIMIT);
// The same on a connection borrowed from the searches' read connections.
http::HttpReply search_kavrel_qsos_reply(
    const logbook::SearchFilters& filters, logbook::SearchReaders& readers,
    std::size_t memory_limit = http::SpooledBody::DEFAULT_MEMORY_LIMIT);

}  // namespace kavrel::log_server
