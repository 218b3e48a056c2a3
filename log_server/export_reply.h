// GET /satexport.adi answered: the logbook as an ADIF file with each QSO's state at the online
// logbooks, written as the rows are read into a body kept in memory up to a bound and in a
// temporary file beyond, so an export of any size costs the memory of a piece of it.
// Route threads call it; it only reads the logbook, in one snapshot.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "http/reply.h"
#include "http/spooled_body.h"
#include "logbook/adif_export.h"
#include "logbook/search_readers.h"

namespace kavrel::log_server {

// The application field each record carries its logbook row id in (a warm copy asks for
// since=id:<the last one> next time).
inline constexpr const char* ROW_ID_FIELD = "APP_KAVREL_ROWID";

// The 200 reply: application/octet-stream, Content-Disposition attachment "kavrel-YYYYMMDD.adi"
// (now's UTC date), the header (adif_export_header) and a record per matching row, lowest id
// first: its stored fields, then LOTW_QSL_SENT, LOTW_QSL_RCVD (+ LOTW_QSLRDATE), EQSL_QSL_SENT
// and CLUBLOG_QSO_UPLOAD_STATUS from the ledger and LoTW's confirmations (uploads/qsl_states.h),
// then APP_KAVREL_ROWID. A missing logbook file, or any database failure, throws.
http::HttpReply satexport_reply(const logbook::ExportFilters& filters, logbook::SearchReaders& readers,
                                std::chrono::sys_seconds now,
                                std::size_t memory_limit = http::SpooledBody::DEFAULT_MEMORY_LIMIT);

}  // namespace kavrel::log_server
