// QsoRecord: a small ordered map; records hold a few dozen fields, so a linear search is enough.
#include "logbook/qso_record.h"

#include <algorithm>

#include "formats/json.h"

namespace kavrel::logbook {

std::string field_text(const FieldValue& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return formats::format_double(d); }
    std::string operator()(const std::string& s) const { return s; }
  };
  return std::visit(Visitor{}, value);
}

bool QsoRecord::has(std::string_view name) const { return find(name) != nullptr; }

const FieldValue* QsoRecord::find(std::string_view name) const {
  auto it = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return f.first == name; });
  return it == fields_.end() ? nullptr : &it->second;
}

std::string QsoRecord::text(std::string_view name) const {
  const FieldValue* v = find(name);
  return v ? field_text(*v) : std::string();
}

void QsoRecord::set(std::string_view name, FieldValue value) {
  auto it = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return f.first == name; });
  if (it != fields_.end()) {
    it->second = std::move(value);
  } else {
    fields_.emplace_back(std::string(name), std::move(value));
  }
}

void QsoRecord::erase(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return f.first == name; });
}

}  // namespace kavrel::logbook
