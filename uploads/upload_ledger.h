// The upload ledger: the table upload_ledger in the satellite logbook, one row per QSO (its
// identity) and service, holding the upload's state, the time of its last change and its
// outcome in one line. Any thread may call these. Writes go through the logbook's writer between
// its commits of QSOs (a QSO's first rows in the transaction that stores it); reads open their
// own connection (5 s busy wait). Failures throw (sqlite::Error); the worker reports them and goes on.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "formats/settings.h"
#include "logbook/logbook_db.h"
#include "uploads/upload_outcome.h"

namespace kavrel::uploads {

struct LedgerRow {
  logbook::QsoIdentity qso;  // call, qso_date, HHMM, band, mode as the logbook compares them
  Service service = Service::lotw;
  UploadState state = UploadState::queued;
  std::string changed_at;  // UTC, 2025-01-31T14:05:09.042Z
  std::string outcome;
  bool ever_sent = false;  // a sent outcome was once recorded: never re-sent
};

// What the start found of the last run.
struct LedgerStart {
  int dropped = 0;  // queued rows: the run ended before their upload
  int unknown = 0;  // sending rows: the run ended during their upload, which may have arrived
};

// Creates the tables when missing and records the ledger's creation time once; then, in one
// transaction, keys rows written with a mode as given (USB) by the identity's ADIF mode (SSB),
// marks every row still sending unknown and every row still queued dropped, and
// prints "[UPLOAD] Ledger: N queued upload(s) of the last run marked dropped" and "[UPLOAD]
// Ledger: M upload(s) interrupted in the last run marked unknown". Called once at start-up
// before any upload is queued.
LedgerStart init_upload_ledger(const std::filesystem::path& db_path);

// When the ledger began to follow uploads (UTC), as init_upload_ledger recorded it. Throws when
// it is missing or unreadable.
std::chrono::sys_seconds ledger_created_at(const std::filesystem::path& db_path);
// The QSO's start as a UTC moment (qso_date YYYYMMDD, time_on HHMM or HHMMSS); nullopt when
// either is malformed.
std::optional<std::chrono::sys_seconds> qso_moment(const logbook::QsoRecord& qso);
// Gives every QSO of the list that has no ledger row dropped rows for every service, so
// that the operator sees it and a re-send uploads it. Prints "[UPLOAD] Ledger: N QSO(s) from the
// monthly logs never queued for upload marked dropped" when N > 0; returns N. At start-up, with
// the QSOs the history import added of the ledger's creation second or later.
int ledger_drop_unqueued(const std::filesystem::path& db_path, const std::vector<logbook::QsoIdentity>& qsos);

// The writes of uploads below (queued, skipped, sending, an outcome, a re-send's claim) leave a
// row alone that LoTW's report made accepted or confirmed (ledger_mark_lotw_in).

// The QSO waits in the queue for these services (state queued, outcome cleared).
void ledger_mark_queued(logbook::LogbookWriter& writer, const logbook::QsoIdentity& qso,
                        const std::vector<Service>& services);
// The rows of a QSO being recorded with these settings, on the connection whose write
// transaction stores it: queued for each configured service, skipped with the uploader's outcome
// (not_configured) for the others. Returns the services written skipped, in the worker's order.
std::vector<Service> ledger_mark_recorded_in(sqlite::Database& db, const logbook::QsoIdentity& qso,
                                             const formats::Settings& settings);
// The upload to this service starts now (the request is about to be sent, or TQSL to start).
// One statement on the writer's connection, as is each outcome.
void ledger_mark_sending(logbook::LogbookWriter& writer, const logbook::QsoIdentity& qso, Service service);
// The outcome of one upload, as the worker got it.
void ledger_record_outcome(logbook::LogbookWriter& writer, const logbook::QsoIdentity& qso,
                           Service service, const UploadOutcome& outcome);
// LoTW's report on a QSO, on a connection in a write transaction: its LoTW row becomes accepted
// or confirmed (state accepted or confirmed), counted as sent. A confirmed row never goes back,
// and a row already in the state is left alone (its time unchanged).
void ledger_mark_lotw_in(sqlite::Database& db, const logbook::QsoIdentity& qso, UploadState state);
// True when a sent outcome was ever recorded for the QSO and service.
bool ledger_was_sent(const std::filesystem::path& db_path, const logbook::QsoIdentity& qso,
                     Service service);

// Prints "[UPLOAD ERROR] Upload ledger not written: <why>"; never throws.
void report_ledger_failure(const std::exception& e);

// At most limit rows, the latest change first.
std::vector<LedgerRow> newest_ledger_rows(const std::filesystem::path& db_path, std::int64_t limit);
// The rows of one QSO (one per service it has), on a connection the caller holds, by the
// ledger's key: what the logbook page shows for the QSOs it lists, however old. None when the
// logbook has no ledger.
std::vector<LedgerRow> ledger_rows_of_in(sqlite::Database& db, const logbook::QsoIdentity& qso);

// One QSO taken for a re-send: its record rebuilt from the logbook and the services to run.
struct ResendItem {
  logbook::QsoIdentity qso;
  std::string adi;
  std::vector<Service> services;  // in the worker's order
};

// In one write transaction: every row of the given services and states that was never sent and
// whose QSO the logbook holds is set to queued and returned, grouped by QSO (oldest change
// first). A second call while those rows wait finds them queued and takes none of them again.
// Without with_records the items' adi stays empty (the logbook's rows are only looked up).
std::vector<ResendItem> claim_for_resend(logbook::LogbookWriter& writer,
                                         const std::vector<Service>& services,
                                         const std::set<UploadState>& states, bool with_records = true);

}  // namespace kavrel::uploads
