// The paper QSL card: the operator marks a stored QSO's card received (or not) in qso_log's
// columns qsl_rcvd and qslrdate, through the logbook's writer between its commits. Route threads
// call it; the QSO is named by its row id or by its identity.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "logbook/logbook_db.h"

namespace kavrel::logbook {

// The QSO to mark: its row id, or call, date and time (HHMM; seconds do not count) with band and
// mode when the call, date and time name more than one QSO. Values as a request gave them
// (compared as get_qso_identity normalises them).
struct PaperQslTarget {
  std::optional<std::int64_t> id;
  std::string call, qso_date, time_on, band, mode;  // band, mode: empty when not given
};

struct PaperQslMark {
  // The ids of the stored rows the target names, lowest first: one was marked; none, or more
  // than one (nothing marked), when the target names no QSO or is not precise enough.
  std::vector<std::int64_t> ids;
};

// received: qsl_rcvd "Y" and qslrdate the given date (YYYYMMDD); not received: "N" and no date.
// Only those two columns of one row change (no identity), in one transaction of the writer, on
// disk when this returns. Throws what SQLite throws.
PaperQslMark mark_paper_qsl(LogbookWriter& writer, const PaperQslTarget& target, bool received,
                            const std::string& date);

}  // namespace kavrel::logbook
