// Marking a stored QSO's paper QSL card: the rows the target names, then one UPDATE of its two
// columns, on the writer's connection in one transaction.
#include "logbook/paper_qsl.h"

#include "sqlite/database.h"
#include "text/text.h"

namespace kavrel::logbook {
namespace {

std::vector<std::int64_t> target_ids(sqlite::Database& db, const PaperQslTarget& target) {
  std::vector<std::int64_t> ids;
  if (target.id) {
    sqlite::Statement row(db, "SELECT id FROM qso_log WHERE id = ?");
    row.bind(1, *target.id);
    if (row.step()) ids.push_back(*target.id);
    return ids;
  }
  QsoRecord wanted_record;
  wanted_record.set("call", target.call);
  wanted_record.set("qso_date", target.qso_date);
  wanted_record.set("time_on", target.time_on);
  wanted_record.set("band", target.band);
  wanted_record.set("mode", target.mode);
  const QsoIdentity wanted = get_qso_identity(wanted_record);
  // The index on the upper-cased call finds the candidates.
  sqlite::Statement rows(db,
                         "SELECT id, call, qso_date, time_on, band, mode FROM qso_log"
                         " WHERE upper(coalesce(call,'')) = ? ORDER BY id");
  rows.bind(1, std::string_view(wanted.call));
  while (rows.step()) {
    QsoRecord record;
    record.set("call", std::string(rows.column_text(1)));
    record.set("qso_date", std::string(rows.column_text(2)));
    record.set("time_on", std::string(rows.column_text(3)));
    record.set("band", std::string(rows.column_text(4)));
    record.set("mode", std::string(rows.column_text(5)));
    const QsoIdentity stored = get_qso_identity(record);
    if (stored.call != wanted.call || stored.qso_date != wanted.qso_date || stored.time_on != wanted.time_on) continue;
    if (!target.band.empty() && stored.band != wanted.band) continue;
    if (!target.mode.empty() && stored.mode != wanted.mode) continue;
    ids.push_back(rows.column_int64(0));
  }
  return ids;
}

}  // namespace

PaperQslMark mark_paper_qsl(LogbookWriter& writer, const PaperQslTarget& target, bool received,
                            const std::string& date) {
  PaperQslMark mark;
  writer.write_beside([&](sqlite::Database& db) {
    mark.ids = target_ids(db, target);
    if (mark.ids.size() != 1) return;
    sqlite::Statement update(db, "UPDATE qso_log SET qsl_rcvd = ?, qslrdate = ? WHERE id = ?");
    update.bind(1, std::string_view(received ? "Y" : "N"));
    if (received) {
      update.bind(2, std::string_view(date));
    } else {
      update.bind_null(2);
    }
    update.bind(3, mark.ids.front());
    update.step();
  }, /*synced=*/true);
  return mark;
}

}  // namespace kavrel::logbook
