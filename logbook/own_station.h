// The QSO's own station where it is not the settings' home: its grid (MY_GRIDSQUARE), the grid
// line or corner it was worked from (MY_VUCC_GRIDS) and its US state or Canadian province
// (MY_STATE). The checks are pure functions; any thread may call them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavrel::logbook {

struct OwnStation {
  std::string grid;        // MY_GRIDSQUARE, e.g. "FN42aa"; empty: the settings' MY_GRIDSQUARE
  std::string vucc_grids;  // MY_VUCC_GRIDS, e.g. "FN42,FN43"; empty: no such field
  std::string state;       // MY_STATE, e.g. "CT"; empty: no such field
  bool empty() const { return grid.empty() && vucc_grids.empty() && state.empty(); }
  bool operator==(const OwnStation&) const = default;
};

// A Maidenhead locator of 4, 6 or 8 characters (field letters A-R, square digits, subsquare
// letters A-X, extended square digits), in any case and trimmed, written as "FN42aa11";
// nullopt for anything else.
std::optional<std::string> normalise_grid(std::string_view text);
// 2 or 4 distinct four-character grids, comma-separated (blanks around each allowed), that
// meet at a line (two neighbours east-west or north-south, across the 180th meridian too) or a
// corner (a block of two by two), written upper case as "FN42,FN43"; nullopt for anything else.
std::optional<std::string> normalise_vucc_grids(std::string_view text);
// A US state (or DC) or Canadian province or territory abbreviation, in any case and trimmed,
// written upper case; nullopt for anything else.
std::optional<std::string> normalise_state(std::string_view text);

// The three values as they came (empty: not given), checked and normalised. When grid lines are
// given without a grid, the grid is the first of them; a grid given with them must lie in one of
// them. Throws formats::RequestError naming the member ("Invalid myGrid: ...",
// "Invalid myVuccGrids: ...", "Invalid myState: ...", "myGrid ... is not in myVuccGrids ...").
OwnStation check_own_station(std::string_view grid, std::string_view vucc_grids, std::string_view state);

// Whether a record's own fields are those of home: no grid line, no state, and a grid that is
// home's (settings' MY_GRIDSQUARE, compared trimmed and without case).
bool is_home_station(std::string_view record_grid, std::string_view record_vucc_grids,
                     std::string_view record_state, std::string_view home_grid);

// A point on the earth, degrees north and east.
struct GeoPoint {
  double lat = 0, lon = 0;
};
// The centre of a Maidenhead locator of 4, 6 or 8 characters (as normalise_grid takes it), as
// precise as it is given; nullopt for anything else.
std::optional<GeoPoint> grid_centre(std::string_view grid);
// Where a QSO was made from: the mean of the centres of its grid line or corner (a point of the
// edge or the corner the grids share) when vucc_grids holds one, else the centre of its grid.
std::optional<GeoPoint> own_location(std::string_view grid, std::string_view vucc_grids);
// Great-circle distance in km (mean earth radius 6371 km).
double distance_km(GeoPoint a, GeoPoint b);

// ARRL's VUCC rule: all QSOs of one award from within one circle of 200 km diameter, taken here
// as 100 km around the centre of the home grid (the settings' MY_GRIDSQUARE).
inline constexpr double VUCC_HOME_RADIUS_KM = 100.0;
// Whether a QSO's own place lies within VUCC_HOME_RADIUS_KM of home's grid centre; true when its
// place or home cannot be read (a QSO without an own grid is home's).
bool within_home_circle(std::string_view grid, std::string_view vucc_grids, std::string_view home_grid);

}  // namespace kavrel::logbook
