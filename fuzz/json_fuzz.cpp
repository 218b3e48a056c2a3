// Fuzz target: the JSON reader of request bodies. Whatever it accepts, the reply writer must
// write in a form that reads back to the same value (writing that again gives the same text).
#include <string>

#include "formats/input_errors.h"
#include "formats/json.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kavrel::formats::JsonValue value;
  try {
    value = kavrel::formats::parse_json(fuzz::as_text(data, size));
  } catch (const kavrel::formats::RequestError&) {
    return 0;
  }
  const std::string written = kavrel::formats::to_json(value);
  kavrel::formats::JsonValue again;
  try {
    again = kavrel::formats::parse_json(written);
  } catch (const kavrel::formats::RequestError& e) {
    std::fprintf(stderr, "written form refused: %s\n", e.what());
    fuzz::require(false, "the reader takes what the writer writes");
  }
  fuzz::require(kavrel::formats::to_json(again) == written, "writing what was read back gives the same text");
  return 0;
}
