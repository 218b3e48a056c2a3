// SQLite writer of dxcc_list.db: one transaction into a temporary file, then a rename.
// Called by the command-line tool's main thread.
#include "tools/dxcc_build/dxcc_db_writer.h"

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/temporary_file.h"
#include "sqlite/database.h"

namespace kavrel::cty {
namespace {

constexpr int RENAME_ATTEMPTS = 50;
constexpr std::chrono::milliseconds RENAME_PAUSE{100};

}  // namespace

void write_dxcc_db(const DxccTable& table, const BuildInfo& info, const std::filesystem::path& db_path) {
  std::filesystem::path tmp_path = db_path;
  tmp_path += ".tmp";
  std::filesystem::path journal_path = tmp_path;
  journal_path += "-journal";
  // Both removed unless the build went through (the database first), and at the start: a
  // crash's leftovers.
  platform::TemporaryFile journal(journal_path), tmp(tmp_path);
  tmp.try_remove();
  journal.try_remove();
  try {
    sqlite::Database db(tmp.path());
    sqlite::Transaction transaction(db);
    db.exec("CREATE TABLE dxcc (Prefix TEXT NOT NULL, Entity TEXT NOT NULL, Continent TEXT NOT NULL, "
            "ITU INTEGER NOT NULL, CQZONE INTEGER NOT NULL, DXCCCode INTEGER NOT NULL)");
    // The lookup reads exact calls by whole callsign; PRIMARY KEY keeps each call once.
    db.exec("CREATE TABLE dxcc_exact (Call TEXT PRIMARY KEY NOT NULL, Entity TEXT NOT NULL, "
            "Continent TEXT NOT NULL, ITU INTEGER NOT NULL, CQZONE INTEGER NOT NULL, DXCCCode INTEGER NOT NULL)");
    // Each entity's place (cty.csv's latitude and longitude, east positive), for the award maps.
    db.exec("CREATE TABLE dxcc_place (DXCCCode INTEGER PRIMARY KEY NOT NULL, Entity TEXT NOT NULL, "
            "Lat REAL NOT NULL, Lon REAL NOT NULL)");
    db.exec("CREATE TABLE build_info (Key TEXT PRIMARY KEY, Value TEXT NOT NULL)");
    sqlite::Statement st(db, "INSERT INTO dxcc (Prefix, Entity, Continent, ITU, CQZONE, DXCCCode) VALUES (?, ?, ?, ?, ?, ?)");
    for (const DxccRow& row : table.rows) {
      st.reset();
      st.bind(1, std::string_view(row.prefix));
      st.bind(2, std::string_view(row.entity));
      st.bind(3, std::string_view(row.continent));
      st.bind(4, std::int64_t{row.itu});
      st.bind(5, std::int64_t{row.cq});
      st.bind(6, std::int64_t{row.code});
      st.step();
    }
    sqlite::Statement exact_st(
        db, "INSERT INTO dxcc_exact (Call, Entity, Continent, ITU, CQZONE, DXCCCode) VALUES (?, ?, ?, ?, ?, ?)");
    for (const ExactRow& row : table.exact) {
      exact_st.reset();
      exact_st.bind(1, std::string_view(row.call));
      exact_st.bind(2, std::string_view(row.entity));
      exact_st.bind(3, std::string_view(row.continent));
      exact_st.bind(4, std::int64_t{row.itu});
      exact_st.bind(5, std::int64_t{row.cq});
      exact_st.bind(6, std::int64_t{row.code});
      exact_st.step();
    }
    sqlite::Statement place_st(db, "INSERT OR IGNORE INTO dxcc_place (DXCCCode, Entity, Lat, Lon) VALUES (?, ?, ?, ?)");
    for (const PlaceRow& row : table.places) {
      place_st.reset();
      place_st.bind(1, std::int64_t{row.code});
      place_st.bind(2, std::string_view(row.entity));
      place_st.bind(3, row.lat);
      place_st.bind(4, row.lon);
      place_st.step();
    }
    sqlite::Statement info_st(db, "INSERT INTO build_info (Key, Value) VALUES (?, ?)");
    auto put = [&](std::string_view key, const std::string& value) {
      info_st.reset();
      info_st.bind(1, key);
      info_st.bind(2, std::string_view(value));
      info_st.step();
    };
    put("source", info.source);
    put("cty_version", info.cty_version);
    put("entities", std::to_string(table.entities));
    put("prefix_items", std::to_string(table.prefix_items));
    put("exact_calls", std::to_string(table.exact.size()));
    transaction.commit();
  } catch (const sqlite::Error& e) {
    throw std::runtime_error(tmp.path().string() + ": " + e.what());
  }
  // On Windows the rename fails while the log server has the old file open (it reads it again
  // after a replacement): try again for a few seconds before giving up.
  auto busy = [](const std::error_code& e) {
    return e == std::errc::permission_denied || e == std::errc::device_or_resource_busy ||
           e == std::errc::operation_not_permitted;
  };
  std::error_code ec;
  for (int attempt = 1; attempt <= RENAME_ATTEMPTS; ++attempt) {
    std::filesystem::rename(tmp.path(), db_path, ec);
    if (!busy(ec) || attempt == RENAME_ATTEMPTS) break;
    std::this_thread::sleep_for(RENAME_PAUSE);
  }
  if (ec) {
    std::string message = db_path.string() + ": cannot put the new database in place: " + ec.message();
    if (busy(ec)) {
      message += " (tried for " + std::to_string(RENAME_ATTEMPTS * RENAME_PAUSE.count() / 1000) +
                 " s: the file may be open in another program, such as a running log server)";
    }
    throw std::runtime_error(message);
  }
  tmp.keep();
  journal.keep();
}

}  // namespace kavrel::cty
