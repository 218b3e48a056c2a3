// The logbook taken out as an ADIF file: the file's header and each stored row of qso_log as one
// record, read in row order on the caller's connection (inside the caller's read transaction).
// Any thread; the export route calls these, adding each QSO's state at the services.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logbook/qso_record.h"

namespace kavrel::sqlite {
class Database;
}

namespace kavrel::logbook {

// Which rows an export holds; the filters arrive checked and normalised.
struct ExportFilters {
  std::string since_date;                // YYYYMMDD: QSOs of that UTC date or later; empty: all
  std::optional<std::int64_t> after_id;  // only rows with a greater id (a warm copy's last one)
  std::string satellite;                 // upper case: SAT_NAME this (trimmed, any case); empty: all
};

// The file's header: a line of free text, ADIF_VER 3.1.4, PROGRAMID Kavrel, PROGRAMVERSION,
// CREATED_TIMESTAMP (UTC, "YYYYMMDD HHMMSS"), each on its own line, then <EOH> and a line feed.
std::string adif_export_header(std::string_view program_version, std::chrono::sys_seconds created);

// The stored columns an export writes, in record order, with their ADIF names; the row handed
// to on_row holds them under their column names, NULL and empty values left out.
struct ExportColumn {
  const char* column;
  const char* adif;
};
extern const std::vector<ExportColumn> EXPORT_COLUMNS;

// Calls on_row with each matching row's id and columns, lowest id first; returns the number of
// rows. What on_row throws ends the export. Throws sqlite::Error (a missing table among them).
std::int64_t for_each_export_row(sqlite::Database& db, const ExportFilters& filters,
                                 const std::function<void(std::int64_t id, const QsoRecord& row)>& on_row);

// Appends one record to out: the row's columns as EXPORT_COLUMNS names them, then the extra
// fields in their order, one blank between fields, " <EOR>" and a line feed. Lengths count code
// points, as the monthly logs' writer counts them. Characters that writer never writes (control
// characters, "<", ">": a record stays on one line and reads back as it was written) become
// blanks, and each value is trimmed; a value left empty is no field. Integral reals of DXCC, CQZ
// and ITUZ are written as whole numbers.
using ExtraFields = std::vector<std::pair<std::string_view, std::string>>;
void append_export_record(std::string& out, const QsoRecord& row, const ExtraFields& extra);

}  // namespace kavrel::logbook
