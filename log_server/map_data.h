// The map data of the logbook page (GET /satmaps.json): the world's land and borders and the
// US states as SVG path data, made at build time from pinned npm packages
// (tools/map_build/satmaps.mjs) and built into the program. Constants; any thread may read them.
#pragma once

#include <string_view>

#include "http/reply.h"

namespace kavrel::log_server {

// The body: {"world": {"width": 360, "height": 180, "d", "borders"}, "states": {"width": 975,
// "height": 610, "states": [{"code", "name", "d"}]}, "sources": [{"package", "licence", "data"}]}.
// Defined in the generated source of the build folder.
std::string_view satmaps_json();

// GET /satmaps.json: the body with the page's headers, cached by the browser for a day.
http::HttpReply satmaps_reply();

}  // namespace kavrel::log_server
