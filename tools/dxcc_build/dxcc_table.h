// Turns the entities of cty.csv into rows of the DXCC prefix table (dxcc_list.db, table dxcc)
// such that the log server's lookup, which ranks a row by its longest item, gives exactly the
// longest-prefix match of cty.csv, and its exact-call entries into rows of table dxcc_exact.
// Pure functions; any thread may call them.
#pragma once

#include <string>
#include <vector>

#include "tools/dxcc_build/cty_csv.h"

namespace kavrel::cty {

struct DxccRow {
  std::string prefix;  // items of one length, joined by ","
  std::string entity;
  std::string continent;
  int itu = 0;
  int cq = 0;
  int code = 0;
  bool operator==(const DxccRow&) const = default;
};

// One exact-call entry ("=CALL"): only exactly this callsign, with the entry's own zones.
struct ExactRow {
  std::string call;
  std::string entity;
  std::string continent;
  int itu = 0;
  int cq = 0;
  int code = 0;
  bool operator==(const ExactRow&) const = default;
};

// One DXCC entity's place: cty.csv's latitude and longitude of the entity's own row.
struct PlaceRow {
  int code = 0;
  std::string entity;
  double lat = 0;  // north positive
  double lon = 0;  // east positive
  bool operator==(const PlaceRow&) const = default;
};

struct DxccTable {
  std::vector<DxccRow> rows;
  std::vector<ExactRow> exact;  // one per distinct call, in the order of the file
  std::vector<PlaceRow> places;  // one per DXCC entity (WAE rows not), in the order of the file
  int entities = 0;        // DXCC entities (WAE rows not counted)
  int prefix_items = 0;    // prefix items written
  int exact_calls = 0;     // "=CALL" items of the file, repeats included
};

// One row per entity, zones, continent and item length, in the order of the file. WAE rows
// become rows of their DXCC entity (same code: the parent's name and code, their own zones).
// Exact-call items go to `exact` the same way; a call listed twice keeps its first listing.
// Throws CtyError for a WAE row without its DXCC entity.
DxccTable build_dxcc_table(const std::vector<Entity>& entities);

}  // namespace kavrel::cty
