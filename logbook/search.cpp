// Placeholder until the search lands.
#include "logbook/search.h"

#include <stdexcept>

namespace kavrel {

SearchResult search_kavrel_qsos(const JsonValue&, const JsonValue&, const JsonValue&,
                                const std::filesystem::path&, const JsonObject&, const JsonValue&,
                                const JsonValue&) {
  throw std::runtime_error("Search is not available yet");
}

}  // namespace kavrel
