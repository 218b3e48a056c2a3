// The QSO identity and its key: the one normalisation of the five members, written either as
// the ordered identity or as the hashable key.
#include "logbook/qso_identity.h"

#include <cstdint>
#include <vector>

#include "logbook/modes.h"
#include "text/text.h"

namespace kavrel::logbook {

namespace {

enum class Case { keep, upper, lower };

// The five normalised members, written through `emit(member_text)` in identity order.
template <typename Emit>
void normalise_identity(std::string_view call, std::string_view date, std::string_view time,
                        std::string_view band, std::string_view mode, Emit emit) {
  std::string storage;
  emit(text::trim_view(call, storage), Case::upper);
  emit(text::trim_view(date, storage), Case::keep);
  const std::string_view t = text::trim_view(time, storage);
  const std::size_t length = text::utf8_length(t);
  if (length >= 4) {
    emit(text::utf8_prefix(t, 4), Case::keep);
  } else {
    std::string padded(4 - length, '0');
    padded += t;
    emit(padded, Case::keep);
  }
  emit(text::trim_view(band, storage), Case::lower);
  // The ADIF mode: a row stored as USB and a record written as SSB + USB are one contact.
  emit(adif_mode_name(mode), Case::keep);
}

}  // namespace

QsoIdentity make_identity(std::string_view call, std::string_view date, std::string_view time,
                          std::string_view band, std::string_view mode) {
  std::vector<std::string> parts;
  parts.reserve(5);
  normalise_identity(call, date, time, band, mode, [&](std::string_view text, Case c) {
    parts.push_back(c == Case::upper ? text::upper_ascii(text)
                    : c == Case::lower ? text::lower_ascii(text)
                                       : std::string(text));
  });
  return {std::move(parts[0]), std::move(parts[1]), std::move(parts[2]), std::move(parts[3]),
          std::move(parts[4])};
}

// The identity as one hashable byte string: each member preceded by its length in binary, so no
// two identities share a key. Written into `key` (reused between rows).
void identity_key_into(std::string& key, std::string_view call, std::string_view date,
                       std::string_view time, std::string_view band, std::string_view mode) {
  key.clear();
  normalise_identity(call, date, time, band, mode, [&](std::string_view text, Case c) {
    const std::uint64_t size = text.size();
    key.append(reinterpret_cast<const char*>(&size), sizeof size);
    const std::size_t from = key.size();
    key += text;
    if (c == Case::keep) return;
    for (std::size_t i = from; i < key.size(); ++i) {
      char& ch = key[i];
      if (c == Case::upper && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      if (c == Case::lower && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
  });
}

std::string identity_key(const QsoRecord& r) {
  std::string key;
  identity_key_into(key, r.text("call"), r.text("qso_date"), r.text("time_on"), r.text("band"),
                    r.text("mode"));
  return key;
}

QsoIdentity get_qso_identity(const QsoRecord& qso) {
  return make_identity(qso.text("call"), qso.text("qso_date"), qso.text("time_on"),
                       qso.text("band"), qso.text("mode"));
}

}  // namespace kavrel::logbook
