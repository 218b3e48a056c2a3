// The ADIF readers: record text of the monthly ADIF logs (ours or another program's) back into
// QSO records, with the DXCC completion, and the files cut into records. Pure but for the file
// reads; any thread may call them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "logbook/qso_record.h"

namespace kavrel::logbook {

class DxccLookup;

// One record's text (line feeds already replaced by blanks) to a QSO record: tokenised, DXCC
// enriched through dxcc.find_entity, completed with ALL_COLUMNS, first_letter, station_call
// moved. Never fails on malformed text.
QsoRecord parse_adi_entry(std::string_view entry, const DxccLookup& dxcc);
// The same without the DXCC step, for callers that enrich by themselves.
QsoRecord parse_adi_entry_no_lookup(std::string_view entry);

// The two halves of parse_adi_entry, for callers that decide per record whether to enrich:
// the tag reader alone (fields of the text, trimmed, in text order) ...
QsoRecord read_adi_fields(std::string_view entry);
// ... the same, also saying whether the record looks torn (see scan_adi_record in adif_reader.cpp for what
// counts); `damage` is empty for a whole record, else the reason ...
struct AdiScan {
  QsoRecord fields;
  std::string damage;
};
AdiScan scan_adi_record(std::string_view entry);
// ... and the completion: DXCC enrichment from dxcc unless it is null, ALL_COLUMNS defaults,
// first_letter, station_call moved to station_callsign.
QsoRecord complete_adi_record(QsoRecord fields, const DxccLookup* dxcc);

// One record text of a monthly ADIF log and where it stands: its number among the file's
// records (from 1) and the line on which its first character stands (from 1).
struct AdiFileEntry {
  std::string text;  // line feeds replaced by blanks, trimmed, ready for parse_adi_entry
  std::size_t number = 0;
  std::size_t line = 0;
};

// The record texts of a monthly ADIF log in file order, each ended by <EOR> in any case; an
// ADIF header (the text up to and including <EOH>, any case, before the first record ends) is
// passed over. Throws
// std::runtime_error when the file cannot be read.
std::vector<AdiFileEntry> read_adi_file_entries(const std::filesystem::path& file_path);

// Where a part of a monthly ADIF log stands in its file: how many records and line breaks (LF,
// CR LF or CR) come before it. A part other than the file's start begins right after a record's
// <EOR> and holds no header.
struct AdiFilePart {
  std::size_t records_before = 0;
  std::size_t line_breaks_before = 0;
  bool at_file_start = true;
};
// The bytes of a monthly ADIF log from an offset on (all of them by default); throws
// std::runtime_error naming the file when it cannot be read, as read_adi_file_entries does.
std::string read_adi_file_bytes(const std::filesystem::path& file_path, std::uint64_t from = 0);
// read_adi_file_entries of bytes already read: the whole file, or the part that `part` places
// (numbers and lines counted on from it).
std::vector<AdiFileEntry> read_adi_entries(std::string_view raw, const AdiFilePart& part = {});

// Reads a whole monthly ADIF log (invalid UTF-8 dropped, CR LF and CR read as LF, split at
// "<EOR>" in any case). Throws std::runtime_error when the file cannot be read.
std::vector<QsoRecord> process_adi_file(const std::filesystem::path& file_path, const DxccLookup& dxcc);

}  // namespace kavrel::logbook
