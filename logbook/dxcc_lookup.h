// DXCC entity lookup against the prefix database dxcc_list.db of the log directory: its exact
// calls (table dxcc_exact, when present) first, then its prefix lists (table dxcc).
// Called from route threads, the start-up import and the upload worker at the same time;
// each call reads the database (or a cached, read-only copy of it) without shared mutable state
// visible to the caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logbook/qso_record.h"

namespace kavrel::logbook {

// Entity, Continent, ITU, CQZONE and DXCC (the row's DXCCCode), as the database stores them.
struct DxccResult {
  FieldValue entity;
  FieldValue continent;
  FieldValue itu;
  FieldValue cqzone;
  FieldValue dxcc;
  bool operator==(const DxccResult&) const = default;
};

// Looks the callsign up in the prefix database db_path (dxcc_list.db of the log directory).
// Errors print "エラーが発生しました: " and the description on the console and give no result;
// it never throws.
std::optional<DxccResult> find_entity(const std::filesystem::path& db_path,
                                      const std::string& callsign);
// The same as find_entity, but an error is thrown (std::exception carrying the description)
// instead of being printed. Both print, once per version of the file, the error line for an
// exact-call table that cannot be used, and then answer from the prefixes alone.
std::optional<DxccResult> lookup_entity_in(const std::filesystem::path& db_path,
                                           const std::string& callsign);

// How many times lookups have read a database file since the program started (for tests and
// benchmarks of the cache).
std::uint64_t dxcc_table_loads();

// Q1AB/KH6 -> KH6/Q1AB (a trailing portable prefix moves to the front); otherwise unchanged.
std::string process_callsign(const std::string& callsign);

// Whether one trimmed prefix item (a prefix, or a range START-END) matches the callsign.
// Throws std::runtime_error for a range with more than one hyphen.
bool is_match(std::string_view prefix, std::string_view callsign);

// Splits a Prefix list at every comma and trims each item; an empty list gives one empty item.
std::vector<std::string> split_prefix_items(std::string_view prefix_list);

}  // namespace kavrel::logbook
