// kavrel_dxcc_build: builds the log server's DXCC prefix database dxcc_list.db from a cty.csv
// country file. Usage: kavrel_dxcc_build <cty.csv> <dxcc_list.db>
// Exit status 0 when the database was written, 1 on an error (nothing replaced), 2 on bad usage.
#include <cstdio>
#include <exception>
#include <string>

#include "tools/dxcc_build/cty_csv.h"
#include "tools/dxcc_build/dxcc_db_writer.h"
#include "tools/dxcc_build/dxcc_table.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kavrel_dxcc_build <cty.csv> <dxcc_list.db>\n");
    return 2;
  }
  const std::string source = argv[1];
  const std::string target = argv[2];
  try {
    std::vector<kavrel::cty::Entity> entities;
    try {
      entities = kavrel::cty::read_cty_csv(source);
    } catch (const kavrel::cty::CtyError& e) {
      throw std::runtime_error(source + ": " + e.what());
    }
    kavrel::cty::DxccTable table;
    try {
      table = kavrel::cty::build_dxcc_table(entities);
    } catch (const kavrel::cty::CtyError& e) {
      throw std::runtime_error(source + ": " + e.what());
    }
    std::string version = kavrel::cty::cty_version(entities).value_or("");
    kavrel::cty::write_dxcc_db(table, {source, version}, target);
    std::printf("%s written from %s%s: %d DXCC entities, %zu rows, %d prefix items, %zu exact calls\n",
                target.c_str(), source.c_str(), version.empty() ? "" : (" (version " + version + ")").c_str(),
                table.entities, table.rows.size(), table.prefix_items, table.exact.size());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kavrel_dxcc_build: %s\n", e.what());
    return 1;
  }
}
