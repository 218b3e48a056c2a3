// Fuzz target: the JSON reader of request bodies. Whatever it accepts, the reply writer must
// write in a form that reads back to the same value (writing that again gives the same text).
#include <string>

#include "fuzz_support.h"
#include "server/errors.h"
#include "server/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kavrel::JsonValue value;
  try {
    value = kavrel::parse_json(fuzz::as_text(data, size));
  } catch (const kavrel::RequestError&) {
    return 0;
  }
  const std::string written = kavrel::to_json(value);
  kavrel::JsonValue again;
  try {
    again = kavrel::parse_json(written);
  } catch (const kavrel::RequestError& e) {
    std::fprintf(stderr, "written form refused: %s\n", e.what());
    fuzz::require(false, "the reader takes what the writer writes");
  }
  fuzz::require(kavrel::to_json(again) == written, "writing what was read back gives the same text");
  return 0;
}
