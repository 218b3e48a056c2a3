// Grouping of cty.csv prefix items into dxcc rows.
//
// The lookup ranks each row by the length of its longest item and takes the first row, in that
// order, holding any item that begins the call. When every item of a row has the same length,
// the first matching row is the one with the longest matching item: the longest-prefix match
// that cty.csv means. Items with zone or continent overrides go to rows of their own, so that
// each row carries the values of all its items.
//
// Exact-call items ("=CALL") cannot go into the prefix lists: written as a prefix such an item
// would also capture every longer call beginning with it (=3D2C of Conway Reef would take 3D2CX
// of Fiji), with a rank that puts it before the proper prefixes. They become rows of their own
// table, which the lookup consults before the prefixes.
#include "tools/dxcc_build/dxcc_table.h"

#include <map>
#include <set>
#include <tuple>

#include "text/text.h"

namespace kavrel::cty {

DxccTable build_dxcc_table(const std::vector<Entity>& entities) {
  std::map<int, const Entity*> dxcc_by_code;
  for (const Entity& e : entities) {
    if (!e.wae) dxcc_by_code.emplace(e.code, &e);  // codes are unique; the first one counts
  }
  DxccTable table;
  std::set<std::string, std::less<>> exact_seen;
  for (const Entity& e : entities) {
    const Entity* dxcc = &e;
    if (e.wae) {
      auto it = dxcc_by_code.find(e.code);
      if (it == dxcc_by_code.end()) {
        throw CtyError(e.line, "WAE row " + e.main_prefix + " has no DXCC entity with code " + std::to_string(e.code));
      }
      dxcc = it->second;
    } else {
      ++table.entities;
      table.places.push_back({e.code, e.name, e.lat, e.lon});
    }
    // Groups in order of their first item; items in listed order.
    using Key = std::tuple<int, int, std::string, std::size_t>;
    std::map<Key, std::size_t> group_of;
    std::vector<DxccRow> groups;
    for (const Item& item : e.items) {
      if (item.exact) {
        ++table.exact_calls;
        // The lookup is given upper-case calls; cty.csv may write an exact call in lower case.
        std::string call = text::upper_ascii(item.text);
        if (exact_seen.insert(call).second) {
          table.exact.push_back({std::move(call), dxcc->name, item.zones.continent, item.zones.itu, item.zones.cq,
                                 dxcc->code});
        }
        continue;
      }
      ++table.prefix_items;
      Key key{item.zones.cq, item.zones.itu, item.zones.continent, item.text.size()};
      auto [it, added] = group_of.emplace(key, groups.size());
      if (added) {
        groups.push_back({item.text, dxcc->name, item.zones.continent, item.zones.itu, item.zones.cq, dxcc->code});
      } else {
        groups[it->second].prefix += "," + item.text;
      }
    }
    for (DxccRow& row : groups) table.rows.push_back(std::move(row));
  }
  return table;
}

}  // namespace kavrel::cty
