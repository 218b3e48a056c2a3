// The ADIF export written piece by piece into a spooled body from one read snapshot.
#include "log_server/export_reply.h"

#include <memory>

#include "formats/date_time.h"
#include "log_server/version.h"
#include "platform/platform.h"
#include "sqlite/database.h"
#include "uploads/qsl_states.h"

namespace kavrel::log_server {
namespace {

// An export of this many rows hands the memory it freed back to the system.
constexpr std::int64_t GIVE_BACK_ROWS = 5000;
constexpr std::size_t PIECE = std::size_t{64} * 1024;

std::string utc_date_digits(std::chrono::sys_seconds t) {
  return formats::adif_date(std::chrono::floor<std::chrono::days>(t));
}

// The QSO's state at the services, as ADIF fields, then its row id.
logbook::ExtraFields service_fields(const logbook::QsoRecord& row, std::int64_t id, uploads::QslStateReader& reader) {
  const uploads::QslStates states = reader.read(logbook::get_qso_identity(row), id);
  logbook::ExtraFields extra;
  if (const auto& lotw = states.of(uploads::Service::lotw)) extra.emplace_back("LOTW_QSL_SENT", uploads::adif_qsl_sent(*lotw));
  extra.emplace_back("LOTW_QSL_RCVD", states.lotw_confirmed ? "Y" : "N");
  if (states.lotw_confirmed && !states.lotw_qslrdate.empty()) extra.emplace_back("LOTW_QSLRDATE", states.lotw_qslrdate);
  if (const auto& eqsl = states.of(uploads::Service::eqsl)) extra.emplace_back("EQSL_QSL_SENT", uploads::adif_qsl_sent(*eqsl));
  if (const auto& clublog = states.of(uploads::Service::clublog)) {
    if (const char* status = uploads::adif_upload_status(*clublog)) extra.emplace_back("CLUBLOG_QSO_UPLOAD_STATUS", status);
  }
  if (const auto& qrz = states.of(uploads::Service::qrz)) {
    if (const char* status = uploads::adif_upload_status(*qrz)) extra.emplace_back("QRZCOM_QSO_UPLOAD_STATUS", status);
  }
  extra.emplace_back(ROW_ID_FIELD, std::to_string(id));
  return extra;
}

}  // namespace

http::HttpReply satexport_reply(const logbook::ExportFilters& filters, logbook::SearchReaders& readers,
                                std::chrono::sys_seconds now, std::size_t memory_limit) {
  auto body = std::make_shared<http::SpooledBody>(memory_limit);
  std::string piece = logbook::adif_export_header(KAVREL_VERSION, now);
  std::int64_t count = 0;
  {
    logbook::SearchReaders::Lease lease = readers.borrow();
    sqlite::Database& db = lease.db();
    // One snapshot: the rows, their ledger rows and LoTW's confirmations agree.
    sqlite::Transaction snapshot(db);
    uploads::QslStateReader states(db);
    count = logbook::for_each_export_row(db, filters, [&](std::int64_t id, const logbook::QsoRecord& row) {
      logbook::append_export_record(piece, row, service_fields(row, id, states));
      if (piece.size() >= PIECE) {
        body->append(piece);
        piece.clear();
      }
    });
  }
  body->append(piece);
  http::HttpReply reply{200, "application/octet-stream", std::string(), true};
  reply.headers = {{"Content-Disposition", "attachment; filename=\"kavrel-" + utc_date_digits(now) + ".adi\""},
                   {"X-Content-Type-Options", "nosniff"}};
  reply.body_source = std::move(body);
  if (count >= GIVE_BACK_ROWS) platform::give_back_free_memory();
  return reply;
}

}  // namespace kavrel::log_server
