// Placeholder until the JSON reader and writer land.
#include "server/json.h"

#include "server/errors.h"

namespace kavrel {

// Looks a member up by walking the object in its stored order, so the first of duplicate names
// wins. Null means either no such member or a value that is not an object.
const JsonValue* JsonValue::find(std::string_view name) const {
  if (!is_object()) return nullptr;
  for (const auto& [k, v] : as_object()) {
    if (k == name) return &v;
  }
  return nullptr;
}
JsonValue parse_json(std::string_view) { throw RequestError("JSON reader not built yet"); }
std::string to_json(const JsonValue&) { return "{}"; }
std::string format_double(double d) { return std::to_string(d); }
std::string json_text(const JsonValue&) { return {}; }
bool is_valid_utf8(std::string_view) { return true; }

}  // namespace kavrel
