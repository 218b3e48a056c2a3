// The station's current place, kept in the logbook's table own_station_place (name, value).
#include "log_server/station_place.h"

#include <exception>

#include "sqlite/database.h"

namespace kavrel::log_server {
namespace {

constexpr const char* kCreatePlace =
    "CREATE TABLE IF NOT EXISTS own_station_place (name TEXT PRIMARY KEY, value TEXT NOT NULL)";

}  // namespace

StationPlace::StationPlace(logbook::LogbookWriter& writer) : writer_(writer) {
  std::string grid, vucc_grids, state;
  writer_.write_beside([&](sqlite::Database& db) {
    db.exec(kCreatePlace);
    sqlite::Statement rows(db, "SELECT name, value FROM own_station_place");
    while (rows.step()) {
      const std::string_view name = rows.column_text(0);
      std::string* out = name == "grid" ? &grid : name == "vucc_grids" ? &vucc_grids : name == "state" ? &state : nullptr;
      if (out) *out = std::string(rows.column_text(1));
    }
  });
  try {
    place_ = logbook::check_own_station(grid, vucc_grids, state);
  } catch (const std::exception&) {
    place_ = {};
  }
}

logbook::OwnStation StationPlace::current() const {
  platform::MutexLock lock(mutex_);
  return place_;
}

bool StationPlace::set(const logbook::OwnStation& place) {
  platform::MutexLock lock(mutex_);
  if (place == place_) return false;
  writer_.write_beside([&](sqlite::Database& db) {
    db.exec(kCreatePlace);
    sqlite::Statement put(db, "INSERT OR REPLACE INTO own_station_place (name, value) VALUES (?, ?)");
    for (const auto& [name, value] : {std::pair<const char*, const std::string*>{"grid", &place.grid},
                                      {"vucc_grids", &place.vucc_grids},
                                      {"state", &place.state}}) {
      put.reset();
      put.bind(1, std::string_view(name));
      put.bind(2, std::string_view(*value));
      put.step();
    }
  });
  place_ = place;
  return true;
}

std::string station_place_line(const logbook::OwnStation& place, const std::string& home) {
  std::string line = "[STATION] Own station for the QSOs that follow: ";
  if (place.empty()) return line + "home (MY_GRIDSQUARE " + home + " of settings.ini)";
  line += "MY_GRIDSQUARE " + place.grid;
  if (!place.vucc_grids.empty()) line += ", MY_VUCC_GRIDS " + place.vucc_grids;
  if (!place.state.empty()) line += ", MY_STATE " + place.state;
  return line;
}

}  // namespace kavrel::log_server
