// The checks of a QSO's own grid, grid line or corner and state: what passes, in which form,
// and what each bad shape is refused with.
#include <gtest/gtest.h>

#include <cmath>

#include "formats/input_errors.h"
#include "logbook/own_station.h"

namespace kavrel::logbook {
namespace {

TEST(OwnStation, ShapesOfGridsLinesAndStates) {
  const struct {
    const char *grid, *vucc, *state;
    const char* error;  // the start of the message; nullptr: accepted as `want`
    OwnStation want;
  } cases[] = {
      {"fn42", "", "", nullptr, {"FN42", "", ""}},
      {" FN42AA ", "", "", nullptr, {"FN42aa", "", ""}},
      {"fn42aa11", "", "", nullptr, {"FN42aa11", "", ""}},
      {"RR99xx99", "", "", nullptr, {"RR99xx99", "", ""}},
      {"", "fn42, fn43", "", nullptr, {"FN42", "FN42,FN43", ""}},       // north-south line
      {"FN43", "FN42,FN43", "", nullptr, {"FN43", "FN42,FN43", ""}},
      {"", "FN49,FO40", "", nullptr, {"FN49", "FN49,FO40", ""}},  // across a field's edge
      {"", "FN42,FN52", "", nullptr, {"FN42", "FN42,FN52", ""}},        // east-west line
      {"", "AL00,RL90", "", nullptr, {"AL00", "AL00,RL90", ""}},        // across the 180th meridian
      {"FN42aa", "FN42,FN43,FN52,FN53", "", nullptr, {"FN42aa", "FN42,FN43,FN52,FN53", ""}},  // corner
      {"", "FN52,FN43,FN42,FN53", "", nullptr, {"FN52", "FN52,FN43,FN42,FN53", ""}},
      {"", "", "ct", nullptr, {"", "", "CT"}},
      {"", "", " QC ", nullptr, {"", "", "QC"}},
      {"", "", "", nullptr, {}},
      {"FN4", "", "", "Invalid myGrid", {}},                 // too short
      {"FN42a", "", "", "Invalid myGrid", {}},               // odd length
      {"FN42aa1", "", "", "Invalid myGrid", {}},
      {"FN42aa1122", "", "", "Invalid myGrid", {}},          // too long
      {"FS42", "", "", "Invalid myGrid", {}},                // field letter beyond R
      {"F142", "", "", "Invalid myGrid", {}},
      {"FNA2", "", "", "Invalid myGrid", {}},                // a letter for a digit
      {"FN42ay", "", "", "Invalid myGrid", {}},              // subsquare beyond X
      {"FN42aaX1", "", "", "Invalid myGrid", {}},
      {"FN42", "FN42", "", "Invalid myVuccGrids", {}},       // one grid
      {"", "FN42,FN43,FN44", "", "Invalid myVuccGrids", {}}, // three grids
      {"", "FN42,FN42", "", "Invalid myVuccGrids", {}},      // a grid repeated
      {"", "FN42,FN43,FN42,FN43", "", "Invalid myVuccGrids", {}},
      {"", "FN42,FN44", "", "Invalid myVuccGrids", {}},      // do not touch
      {"", "FN42,FN53", "", "Invalid myVuccGrids", {}},      // touch at a point only, two grids
      {"", "FN42,FN43,FN52,FN54", "", "Invalid myVuccGrids", {}},
      {"", "FN42,FN43,FM42,FN44", "", "Invalid myVuccGrids", {}},
      {"", "FN42aa,FN43aa", "", "Invalid myVuccGrids", {}},  // six characters
      {"", "FN42,,FN43", "", "Invalid myVuccGrids", {}},
      {"", "FN42;FN43", "", "Invalid myVuccGrids", {}},
      {"", "FN42,FN43,FN52,FN53,FN54", "", "Invalid myVuccGrids", {}},
      {"", "FN42,FN43,FM42,FM43", "", "Invalid myVuccGrids", {}},  // FM42 is ten squares south
      {"FN31", "FN42,FN43", "", "myGrid FN31 is not in myVuccGrids FN42,FN43", {}},
      {"", "", "XX", "Invalid myState", {}},
      {"", "", "C", "Invalid myState", {}},
      {"", "", "CTX", "Invalid myState", {}},
      {"", "", "Connecticut", "Invalid myState", {}},
      {"FS42", "FN42,FN44", "XX", "Invalid myGrid", {}},     // the grid is judged first
      {"FN42", "FN42,FN44", "XX", "Invalid myVuccGrids", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.grid) + " | " + c.vucc + " | " + c.state);
    if (!c.error) {
      EXPECT_NO_THROW(EXPECT_EQ(check_own_station(c.grid, c.vucc, c.state), c.want));
      continue;
    }
    try {
      check_own_station(c.grid, c.vucc, c.state);
      ADD_FAILURE() << "accepted";
    } catch (const formats::RequestError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
    }
  }
}

TEST(OwnStation, HomeIsTheSettingsGridWithoutLineOrState) {
  EXPECT_TRUE(is_home_station("FN31", "", "", " fn31 "));
  EXPECT_TRUE(is_home_station("FN31pr", "", "", "FN31PR"));
  EXPECT_FALSE(is_home_station("FN31pr", "", "", "FN31"));
  EXPECT_FALSE(is_home_station("FN42aa", "", "", "FN31"));
  EXPECT_FALSE(is_home_station("FN31", "FN31,FN32", "", "FN31"));
  EXPECT_FALSE(is_home_station("FN31", "", "CT", "FN31"));
}

// Distances from the centre of FN31 (41.5 N, 73 W): a QSO 80 km away counts for home's VUCC,
// one 150 km away does not; a grid line counts from the edge its grids share.
TEST(OwnStation, TheHomeCircleOfVucc) {
  const GeoPoint fn31 = *grid_centre("FN31");
  EXPECT_DOUBLE_EQ(fn31.lat, 41.5);
  EXPECT_DOUBLE_EQ(fn31.lon, -73.0);
  EXPECT_NEAR(distance_km(fn31, *grid_centre("FN32mf")), 81.0, 1.0);
  EXPECT_NEAR(distance_km(fn31, *grid_centre("FN32mu")), 150.6, 1.0);
  const struct {
    const char *grid, *vucc;
    bool home;
  } cases[] = {
      {"FN31", "", true},     {"FN31pr", "", true},      {"FN32mf", "", true},  {"FN32mu", "", false},
      {"PM95", "", false},    {"", "", true},            {"bad", "", true},
      {"FN31", "FN31,FN32", true},   // the shared edge, 55 km north of FN31's centre
      {"FN32", "FN32,FN33", false},  // 166 km north
      {"FN31", "FN31,FN32,FN41,FN42", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.grid) + " " + c.vucc);
    EXPECT_EQ(within_home_circle(c.grid, c.vucc, "FN31"), c.home);
  }
  EXPECT_TRUE(within_home_circle("PM95", "", ""));  // no home grid: nothing is apart
  // A line across the 180th meridian stands on it, one degree of longitude (104 km at 20.5 N)
  // from either grid's centre, not half the earth away.
  const GeoPoint date_line = *own_location("AL00", "AL00,RL90");
  EXPECT_NEAR(std::abs(date_line.lon), 180.0, 1e-9);
  EXPECT_NEAR(distance_km(date_line, *grid_centre("RL90")), 104.2, 0.5);
  EXPECT_NEAR(distance_km(date_line, *grid_centre("AL00")), 104.2, 0.5);
}

}  // namespace
}  // namespace kavrel::logbook
