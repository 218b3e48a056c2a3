// Checks of the QSO's own grid, grid line or corner and state.
#include "logbook/own_station.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "formats/input_errors.h"
#include "text/text.h"

namespace kavrel::logbook {
namespace {

bool in_range(char c, char low, char high) { return c >= low && c <= high; }

char upper(char c) { return in_range(c, 'a', 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return in_range(c, 'A', 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A four-character grid's place on the 180 x 180 squares of the world: {longitude, latitude}.
struct Square {
  int lon = 0, lat = 0;
};
Square square_of(std::string_view grid) {
  return {(grid[0] - 'A') * 10 + (grid[2] - '0'), (grid[1] - 'A') * 10 + (grid[3] - '0')};
}

// Neighbours east-west, the 180th meridian included.
bool lon_neighbours(int a, int b) {
  const int d = (a - b + 180) % 180;
  return d == 1 || d == 179;
}

bool meet(const std::vector<Square>& s) {
  if (s.size() == 2) {
    return (s[0].lat == s[1].lat && lon_neighbours(s[0].lon, s[1].lon)) ||
           (s[0].lon == s[1].lon && (s[0].lat - s[1].lat == 1 || s[1].lat - s[0].lat == 1));
  }
  // A corner: two neighbouring longitudes, two neighbouring latitudes, each pair once.
  std::vector<int> lons, lats;
  for (const Square& q : s) {
    if (std::find(lons.begin(), lons.end(), q.lon) == lons.end()) lons.push_back(q.lon);
    if (std::find(lats.begin(), lats.end(), q.lat) == lats.end()) lats.push_back(q.lat);
  }
  return lons.size() == 2 && lats.size() == 2 && lon_neighbours(lons[0], lons[1]) &&
         (lats[0] - lats[1] == 1 || lats[1] - lats[0] == 1);
}

constexpr std::array<std::string_view, 64> kStates = {
    // US states and DC
    "AL", "AK", "AZ", "AR", "CA", "CO", "CT", "DE", "DC", "FL", "GA", "HI", "ID", "IL", "IN", "IA", "KS",
    "KY", "LA", "ME", "MD", "MA", "MI", "MN", "MS", "MO", "MT", "NE", "NV", "NH", "NJ", "NM", "NY", "NC",
    "ND", "OH", "OK", "OR", "PA", "RI", "SC", "SD", "TN", "TX", "UT", "VT", "VA", "WA", "WV", "WI", "WY",
    // Canadian provinces and territories
    "AB", "BC", "MB", "NB", "NL", "NS", "NT", "NU", "ON", "PE", "QC", "SK", "YT"};

}  // namespace

std::optional<std::string> normalise_grid(std::string_view text) {
  const std::string t = text::trim(text);
  if (t.size() != 4 && t.size() != 6 && t.size() != 8) return std::nullopt;
  std::string out = t;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    switch (i) {
      case 0:
      case 1:
        out[i] = upper(c);
        if (!in_range(out[i], 'A', 'R')) return std::nullopt;
        break;
      case 4:
      case 5:
        out[i] = lower(c);
        if (!in_range(out[i], 'a', 'x')) return std::nullopt;
        break;
      default:
        if (!in_range(c, '0', '9')) return std::nullopt;
    }
  }
  return out;
}

std::optional<std::string> normalise_vucc_grids(std::string_view text) {
  std::vector<std::string> grids;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = text.find(',', from);
    const std::optional<std::string> grid =
        normalise_grid(text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
    if (!grid || grid->size() != 4) return std::nullopt;
    if (std::find(grids.begin(), grids.end(), *grid) != grids.end()) return std::nullopt;
    grids.push_back(*grid);
    if (grids.size() > 4) return std::nullopt;
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  if (grids.size() != 2 && grids.size() != 4) return std::nullopt;
  std::vector<Square> squares;
  for (const std::string& g : grids) squares.push_back(square_of(g));
  if (!meet(squares)) return std::nullopt;
  std::string out;
  for (const std::string& g : grids) out += (out.empty() ? "" : ",") + g;
  return out;
}

std::optional<std::string> normalise_state(std::string_view text) {
  const std::string t = text::upper_ascii(text::trim(text));
  if (std::find(kStates.begin(), kStates.end(), t) == kStates.end()) return std::nullopt;
  return t;
}

OwnStation check_own_station(std::string_view grid, std::string_view vucc_grids, std::string_view state) {
  OwnStation own;
  if (!text::trim(grid).empty()) {
    const std::optional<std::string> g = normalise_grid(grid);
    if (!g) throw formats::RequestError("Invalid myGrid: a Maidenhead locator of 4, 6 or 8 characters, such as FN31 or FN31pr");
    own.grid = *g;
  }
  if (!text::trim(vucc_grids).empty()) {
    const std::optional<std::string> v = normalise_vucc_grids(vucc_grids);
    if (!v) {
      throw formats::RequestError(
          "Invalid myVuccGrids: 2 or 4 different four-character grids that meet at a line or a corner, "
          "comma-separated, such as FN42,FN43");
    }
    own.vucc_grids = *v;
    if (own.grid.empty()) {
      own.grid = own.vucc_grids.substr(0, 4);
    } else if (own.vucc_grids.find(own.grid.substr(0, 4)) == std::string::npos) {
      throw formats::RequestError("myGrid " + own.grid + " is not in myVuccGrids " + own.vucc_grids);
    }
  }
  if (!text::trim(state).empty()) {
    const std::optional<std::string> s = normalise_state(state);
    if (!s) throw formats::RequestError("Invalid myState: a US state or Canadian province abbreviation, such as CT or ON");
    own.state = *s;
  }
  return own;
}

bool is_home_station(std::string_view record_grid, std::string_view record_vucc_grids,
                     std::string_view record_state, std::string_view home_grid) {
  return text::trim(record_vucc_grids).empty() && text::trim(record_state).empty() &&
         text::upper_ascii(text::trim(record_grid)) == text::upper_ascii(text::trim(home_grid));
}

std::optional<GeoPoint> grid_centre(std::string_view grid) {
  const std::optional<std::string> g = normalise_grid(grid);
  if (!g) return std::nullopt;
  double lon = -180.0 + ((*g)[0] - 'A') * 20.0 + ((*g)[2] - '0') * 2.0;
  double lat = -90.0 + ((*g)[1] - 'A') * 10.0 + ((*g)[3] - '0') * 1.0;
  double width = 2.0, height = 1.0;
  if (g->size() >= 6) {
    width /= 24.0;
    height /= 24.0;
    lon += ((*g)[4] - 'a') * width;
    lat += ((*g)[5] - 'a') * height;
  }
  if (g->size() == 8) {
    width /= 10.0;
    height /= 10.0;
    lon += ((*g)[6] - '0') * width;
    lat += ((*g)[7] - '0') * height;
  }
  return GeoPoint{lat + height / 2.0, lon + width / 2.0};
}

std::optional<GeoPoint> own_location(std::string_view grid, std::string_view vucc_grids) {
  if (const std::optional<std::string> line = normalise_vucc_grids(vucc_grids)) {
    GeoPoint sum;
    int n = 0;
    const double first_lon = grid_centre(std::string_view(*line).substr(0, 4))->lon;
    for (std::size_t at = 0; at < line->size(); at += 5) {
      GeoPoint c = *grid_centre(std::string_view(*line).substr(at, 4));
      // Across the 180th meridian, the longitudes are taken on the first grid's side.
      if (c.lon - first_lon > 180.0) c.lon -= 360.0;
      if (first_lon - c.lon > 180.0) c.lon += 360.0;
      sum.lat += c.lat;
      sum.lon += c.lon;
      ++n;
    }
    double lon = sum.lon / n;
    if (lon < -180.0) lon += 360.0;
    if (lon >= 180.0) lon -= 360.0;
    return GeoPoint{sum.lat / n, lon};
  }
  return grid_centre(grid);
}

double distance_km(GeoPoint a, GeoPoint b) {
  constexpr double rad = 3.14159265358979323846 / 180.0;
  const double dlat = (b.lat - a.lat) * rad, dlon = (b.lon - a.lon) * rad;
  const double h = std::sin(dlat / 2) * std::sin(dlat / 2) +
                   std::cos(a.lat * rad) * std::cos(b.lat * rad) * std::sin(dlon / 2) * std::sin(dlon / 2);
  return 2.0 * 6371.0 * std::asin(std::min(1.0, std::sqrt(h)));
}

bool within_home_circle(std::string_view grid, std::string_view vucc_grids, std::string_view home_grid) {
  const std::optional<GeoPoint> home = grid_centre(home_grid);
  const std::optional<GeoPoint> own = own_location(grid, vucc_grids);
  if (!home || !own) return true;
  return distance_km(*home, *own) <= VUCC_HOME_RADIUS_KM;
}

}  // namespace kavrel::logbook
