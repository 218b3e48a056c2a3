// A QSO record: one contact as lower-case ADIF field names mapped to values, in insertion order.
// Values are text, except itu/cqz/dxcc after DXCC enrichment, which hold the prefix database's
// own values (integer, real, text or NULL). Plain value type; not shared between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sqlite/value.h"

namespace kavrel::logbook {

// NULL, integer, real or text, as SQLite stores them.
using FieldValue = sqlite::Value;

// Text form of a value: text as it is, integers in digits, reals in shortest form, NULL empty.
std::string field_text(const FieldValue& value);

class QsoRecord {
 public:
  using Field = std::pair<std::string, FieldValue>;

  bool has(std::string_view name) const;
  const FieldValue* find(std::string_view name) const;
  // Text of a field, or empty text when absent.
  std::string text(std::string_view name) const;
  // Replaces the value in place, or appends the name at the end.
  void set(std::string_view name, FieldValue value);
  void erase(std::string_view name);

  const std::vector<Field>& fields() const { return fields_; }
  bool operator==(const QsoRecord&) const = default;

 private:
  std::vector<Field> fields_;
};

}  // namespace kavrel::logbook
