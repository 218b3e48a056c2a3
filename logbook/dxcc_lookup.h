// DXCC entity lookup against the prefix database dxcc_list.db of the log directory: its exact
// calls (table dxcc_exact, when present) first, then its prefix lists (table dxcc).
// A DxccLookup is an owned service: the log server keeps one (in its Logbook) and hands it to
// the recorder, the history import and the Club Log uploader; tests and tools build their own.
// Any thread may call it, from route threads, the start-up import and the upload worker at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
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

// The lookup of one prefix database file. Both tables are parsed once, indexed and kept
// read-only until the file changes (size, modification or status change time, file identity,
// and for a file written in the last seconds its SQLite header), when the next lookup reloads
// them. Lookups share the kept tables under a mutex held only while a table is checked or loaded.
class DxccLookup {
 public:
  explicit DxccLookup(std::filesystem::path db_path);
  ~DxccLookup();
  DxccLookup(const DxccLookup&) = delete;
  DxccLookup& operator=(const DxccLookup&) = delete;

  // Errors print "エラーが発生しました: " and the description on the console and give no result;
  // it never throws.
  std::optional<DxccResult> find_entity(const std::string& callsign) const;
  // The same as find_entity, but an error is thrown (std::exception carrying the description)
  // instead of being printed. Both print, once per version of the file, the error line for an
  // exact-call table that cannot be used, and then answer from the prefixes alone.
  std::optional<DxccResult> lookup_entity(const std::string& callsign) const;

  const std::filesystem::path& db_path() const { return db_path_; }
  // How many times this lookup has read its database file.
  std::uint64_t loads() const;

 private:
  struct Cache;
  std::filesystem::path db_path_;
  std::unique_ptr<Cache> cache_;
};

// Q1AB/KH6 -> KH6/Q1AB (a trailing portable prefix moves to the front); otherwise unchanged.
std::string process_callsign(const std::string& callsign);

// Whether one trimmed prefix item (a prefix, or a range START-END) matches the callsign.
// Throws std::runtime_error for a range with more than one hyphen.
bool is_match(std::string_view prefix, std::string_view callsign);

// Splits a Prefix list at every comma and trims each item; an empty list gives one empty item.
std::vector<std::string> split_prefix_items(std::string_view prefix_list);

}  // namespace kavrel::logbook
