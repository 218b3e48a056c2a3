// GET /satmaps.json, the map data built into the program: its JSON, the 51 states by code, the
// world's paths within the map's plane, the sources named, its size and headers.
#include <gtest/gtest.h>

#include <charconv>
#include <set>
#include <string>

#include "formats/json.h"
#include "log_server/map_data.h"
#include "log_server/routes.h"
#include "log_server/tests/route_test_head.h"

namespace kavrel::log_server {
namespace {

struct Bounds {
  double min_x = 1e9, min_y = 1e9, max_x = -1e9, max_y = -1e9;
  int points = 0;
};

// The points an SVG path of "M x y", "l dx dy ..." and "z" reaches; ADD_FAILURE for any other
// text, so a path the browser would stop drawing halfway fails here.
Bounds path_bounds(const std::string& d) {
  Bounds b;
  const char* p = d.data();
  const char* end = p + d.size();
  char command = 0;
  double x = 0, y = 0, start_x = 0, start_y = 0;
  auto number = [&](double& out) {
    while (p < end && (*p == ' ' || *p == ',')) ++p;
    auto [next, error] = std::from_chars(p, end, out);
    if (error != std::errc()) return false;
    p = next;
    return true;
  };
  while (p < end) {
    if (*p == 'M' || *p == 'l' || *p == 'z') {
      command = *p++;
      if (command == 'z') x = start_x, y = start_y;
      continue;
    }
    double a = 0, c = 0;
    if ((command != 'M' && command != 'l') || !number(a) || !number(c)) {
      ADD_FAILURE() << "unreadable path at " << (p - d.data()) << ": " << std::string(p, std::min<std::ptrdiff_t>(20, end - p));
      return b;
    }
    if (command == 'M') {
      x = start_x = a, y = start_y = c;
      command = 'l';  // pairs after the first of an "M" are lines
    } else {
      x += a, y += c;
    }
    b.min_x = std::min(b.min_x, x), b.max_x = std::max(b.max_x, x);
    b.min_y = std::min(b.min_y, y), b.max_y = std::max(b.max_y, y);
    ++b.points;
  }
  return b;
}

formats::JsonValue member(const formats::JsonValue& object, const char* name) {
  const formats::JsonValue* value = object.find(name);
  EXPECT_NE(value, nullptr) << name;
  return value ? *value : formats::JsonValue();
}

// The relative steps add up in doubles, so the edges come out within a rounding error.
constexpr double EPSILON = 1e-6;

void expect_within(const std::string& what, const std::string& d, double min_x, double width, double height,
                   int min_points) {
  SCOPED_TRACE(what);
  const Bounds b = path_bounds(d);
  EXPECT_GE(b.points, min_points);
  EXPECT_GE(b.min_x, min_x - EPSILON);
  EXPECT_GE(b.min_y, -EPSILON);
  EXPECT_LE(b.max_x, width + EPSILON);
  EXPECT_LE(b.max_y, height + EPSILON);
}

TEST(MapData, ServesTheWorldAndTheFiftyStatesAndDcByCode) {
  auto router = make_router(RouteContext{});
  EXPECT_TRUE(router->get_runs_inline(head_of("GET", "/satmaps.json")));
  const http::HttpReply reply = router->handle_get(head_of("GET", "/satmaps.json"));
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type, http::JSON_CONTENT_TYPE);
  EXPECT_LT(reply.body.size(), 500u * 1024);
  const formats::JsonValue maps = formats::parse_json(reply.body);

  const formats::JsonValue world = member(maps, "world");
  EXPECT_EQ(member(world, "width").as_number(), 360);
  EXPECT_EQ(member(world, "height").as_number(), 180);
  // Land reaches both edges (Chukotka, Fiji), the north of Greenland and the south pole.
  const Bounds land = path_bounds(member(world, "d").as_string());
  EXPECT_GT(land.points, 10000);
  EXPECT_NEAR(land.min_x, 0, EPSILON);
  EXPECT_NEAR(land.max_x, 360, EPSILON);
  EXPECT_NEAR(land.min_y, 90 - 83.6, 0.1);
  EXPECT_NEAR(land.max_y, 180, EPSILON);
  expect_within("land", member(world, "d").as_string(), 0, 360, 180, 10000);
  expect_within("borders", member(world, "borders").as_string(), 0, 360, 180, 1000);

  const formats::JsonValue states = member(maps, "states");
  EXPECT_EQ(member(states, "width").as_number(), 975);
  EXPECT_EQ(member(states, "height").as_number(), 610);
  std::set<std::string> codes;
  for (const formats::JsonValue& state : member(states, "states").as_array()) {
    const std::string code = member(state, "code").as_string();
    EXPECT_TRUE(codes.insert(code).second) << code << " twice";
    EXPECT_EQ(code.size(), 2u);
    EXPECT_FALSE(member(state, "name").as_string().empty());
    // The atlas places the westernmost Aleutians left of its frame (to x = -57.7).
    expect_within(code, member(state, "d").as_string(), code == "AK" ? -58 : 0, 975, 610, 4);
  }
  EXPECT_EQ(codes.size(), 51u);
  for (const char* code : {"AK", "HI", "DC", "CT", "WY"}) EXPECT_EQ(codes.count(code), 1u) << code;
  EXPECT_EQ(codes.count("PR"), 0u);

  std::set<std::string> sources;
  for (const formats::JsonValue& source : member(maps, "sources").as_array()) {
    EXPECT_EQ(member(source, "licence").as_string(), "ISC");
    sources.insert(member(source, "package").as_string());
  }
  EXPECT_EQ(sources, (std::set<std::string>{"world-atlas@2.0.2", "us-atlas@3.0.1"}));
}

TEST(MapData, IsSentWithThePageHeadersAndACacheLifetime) {
  const http::HttpReply page = logbook_page_reply();
  const http::HttpReply maps = satmaps_reply();
  for (const auto& header : page.headers) {
    EXPECT_NE(std::find(maps.headers.begin(), maps.headers.end(), header), maps.headers.end()) << header.first;
  }
  EXPECT_NE(std::find(maps.headers.begin(), maps.headers.end(),
                      std::pair<std::string, std::string>{"Cache-Control", "max-age=86400"}),
            maps.headers.end());
}

}  // namespace
}  // namespace kavrel::log_server
