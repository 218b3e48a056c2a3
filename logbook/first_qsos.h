// Whether a stored QSO is the first of its kind: the first of its call in the logbook, the first
// of its call on its satellite, the first of its DXCC entity. "First" is by storage order (the
// row id): no row stored before it has the same call, call and satellite, or entity. Each answer
// is an indexed lookup (the indexes on the upper-cased call and on dxcc), never a pass over the
// logbook. Any thread may call these on a connection it holds (a write or read transaction).
#pragma once

#include <cstdint>
#include <optional>

#include "logbook/logbook_db.h"

namespace kavrel::sqlite {
class Database;
}

namespace kavrel::logbook {

struct NewMarks {
  bool call = false;          // no earlier QSO with this call (upper case)
  bool on_satellite = false;  // no earlier QSO with this call on this SAT_NAME (upper case)
  bool dxcc = false;          // no earlier QSO with this DXCC entity; false when it has none
};

// The marks of the row with this id; nullopt when there is no such row.
std::optional<NewMarks> new_marks_of_row(sqlite::Database& db, std::int64_t id);

// The id of the stored row of this identity (the first one stored), or nullopt.
std::optional<std::int64_t> row_id_of(sqlite::Database& db, const QsoIdentity& identity);

}  // namespace kavrel::logbook
