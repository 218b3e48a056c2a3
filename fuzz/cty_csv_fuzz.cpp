// Fuzz target: the cty.csv reader of the DXCC database builder. A file is read whole or refused
// with a CtyError naming a line of the file.
#include <algorithm>
#include <string>

#include "fuzz_support.h"
#include "tools/dxcc_build/cty_csv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  try {
    const std::vector<kavrel::cty::Entity> entities = kavrel::cty::parse_cty_csv(text);
    fuzz::require(!entities.empty(), "a file read has entities");
    (void)kavrel::cty::cty_version(entities);
  } catch (const kavrel::cty::CtyError& e) {
    const auto lines = std::count(text.begin(), text.end(), '\n') + 1;
    fuzz::require(e.line() >= 1 && e.line() <= lines, "the error names a line of the file");
  }
  return 0;
}
