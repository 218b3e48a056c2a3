// Fuzz target: the reader of TQSL's config.xml (a local file, read as untrusted) and the
// satellite name written against what it read. Names taken are short printable ASCII, once each;
// descriptions are bounded UTF-8; the count is bounded; a listed name is written as itself.
#include <set>
#include <string>

#include "fuzz_support.h"
#include "text/text.h"
#include "uploads/satellite_names.h"
#include "uploads/tqsl_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto config = kavrel::uploads::parse_tqsl_config(fuzz::as_text(data, size));
  if (!config) return 0;
  fuzz::require(config->satellites.size() <= 10000, "the list is bounded");
  fuzz::require(config->names.size() == config->satellites.size(), "each name once");
  for (const auto& s : config->satellites) {
    fuzz::require(!s.name.empty() && s.name.size() <= 40, "a name is short");
    for (char c : s.name) fuzz::require(c > ' ' && c <= '~' && c != '<' && c != '>', "a name is printable ASCII");
    fuzz::require(kavrel::text::is_valid_utf8(s.description), "a description is UTF-8");
    fuzz::require(kavrel::text::utf8_length(s.description) <= 200, "a description is bounded");
    fuzz::require(config->knows(s.name), "a listed name is known");
    fuzz::require(kavrel::uploads::lotw_satellite_name(s.name, &*config) == s.name ||
                      kavrel::uploads::lotw_satellite_name(s.name, nullptr) != s.name,
                  "a listed name is written as itself unless it is an alias");
  }
  return 0;
}
