// What makes two QSOs the same contact: a QSO's identity (call, date, the time's first four
// characters, band, mode), ordered member by member, and the same identity as one hashable byte
// string, which the logbook's insertions compare. Pure: any thread may call these.
#pragma once

#include <compare>
#include <string>
#include <string_view>

#include "logbook/qso_record.h"

namespace kavrel::logbook {

// What makes two QSOs the same contact, each member normalised as get_qso_identity says; seconds
// do not count. Ordered member by member, in this order.
struct QsoIdentity {
  std::string call;      // trimmed, upper case
  std::string qso_date;  // trimmed
  std::string time_on;   // HHMM: the first four characters of the trimmed time, left-filled with 0
  std::string band;      // trimmed, lower case
  std::string mode;      // the ADIF mode (adif_mode_name): trimmed, upper case, USB as SSB
  auto operator<=>(const QsoIdentity&) const = default;
};

QsoIdentity get_qso_identity(const QsoRecord& qso);
// The identity of five values as stored (the columns call, qso_date, time_on, band, mode).
QsoIdentity make_identity(std::string_view call, std::string_view date, std::string_view time,
                          std::string_view band, std::string_view mode);

// The identity as one hashable byte string: each normalised member preceded by its length in
// binary, so no two identities share a key. Written into `key` (reused between rows).
void identity_key_into(std::string& key, std::string_view call, std::string_view date,
                       std::string_view time, std::string_view band, std::string_view mode);
std::string identity_key(const QsoRecord& r);

}  // namespace kavrel::logbook
