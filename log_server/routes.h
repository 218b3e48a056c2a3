// The routes of the HTTP API and the router that serves them. make_router runs once on the main
// thread at start-up; the routes then run on the route threads, each with the decoded JSON
// object of its request, and throw their failures to the HTTP layer (400/500).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "formats/json.h"
#include "formats/settings.h"
#include "http/reply.h"
#include "http/router.h"
#include "log_server/manual_entry.h"
#include "log_server/qso_recorder.h"
#include "log_server/satlog_request.h"
#include "log_server/station_place.h"
#include "logbook/search.h"
#include "logbook/search_readers.h"

namespace kavrel::uploads {
class LotwConfirmations;
class AwardCache;
}

namespace kavrel::log_server {

// What the routes need: the read-only Settings, the QSO recorder, the upload worker (for
// re-sends; none in tests that queue nothing) and the searches' read connections. The objects
// pointed to are the log server's (or a test's) and outlive the router.
struct RouteContext {
  std::shared_ptr<const formats::Settings> settings;
  const QsoRecorder* recorder = nullptr;
  uploads::UploadWorker* uploads = nullptr;
  uploads::LotwConfirmations* lotw = nullptr;  // none: no LoTW sync
  ManualEntry* manual = nullptr;  // none: make_router makes one over recorder
  // The searches' read connections; none: each search opens a connection of its own.
  logbook::SearchReaders* readers = nullptr;
  // The station's current place (/satstation); none: every QSO without its own is home's.
  StationPlace* place = nullptr;
  // GET /sataward's kept progress; none: make_router makes one over recorder's logbook.
  uploads::AwardCache* awards = nullptr;
};

// GET /satuploads answers this many ledger rows unless ?limit=N (1 to the maximum) says otherwise.
constexpr std::int64_t SATUPLOADS_DEFAULT_LIMIT = 100;
constexpr std::int64_t SATUPLOADS_MAX_LIMIT = 1000;

// GET / (the logbook page), /logbook.js, /health and /satuploads; POST /satlog, /satlogmanual,
// /satsearch and /satresend, each body decoded as UTF-8 JSON that must be an object, and the
// bodies of /satlog, /satlogmanual and /satsearch parsed into their requests there. Every
// request passes guard first, when one is given. The handlers keep the context (and the manual
// entry made here) as long as the router lives.
std::shared_ptr<const http::Router> make_router(RouteContext ctx, http::RequestGuard guard = {});

// A JSON reply with the given members in order.
http::HttpReply json_reply(int status, const formats::JsonObject& members);

// The body of a POST as a JSON object: UTF-8 checked, parsed, an object. Throws RequestError.
formats::JsonValue decode_json_object(std::string_view body);

// The members of a reply that recorded a QSO, with "new" after them when the recorder read the
// QSO's new marks: {"call", "onSatellite", "dxcc"} (first_qsos.h).
formats::JsonObject with_new_marks(formats::JsonObject members, const RecordedQso& recorded);

// 200 {"status": "ok", "file", "myGrid", "new"}: myGrid the MY_GRIDSQUARE recorded. A QSO without its
// own station gets the current place's (ctx.place), as manual entry's does.
http::HttpReply satlog_route(const SatlogRequest& request, const RouteContext& ctx);
// POST /satstation: myGrid, myVuccGrids, myState (parse_own_station; none: home) become the
// current place, printed when it changes; 200 {"status": "ok", "myGrid", "myVuccGrids",
// "myState", "home", "homeGrid"}. 500 without a place.
http::HttpReply satstation_route(const formats::JsonValue& data, const RouteContext& ctx);
// GET /satstation: the current place, answered as POST answers.
http::HttpReply satstation_get_route(const RouteContext& ctx);
// 200 {"status": "ok", "file", "call", "new"}, or 409 {"status": "duplicate", "message"}.
http::HttpReply satlogmanual_route(const QsoToRecord& qso, const RouteContext& ctx);
http::HttpReply satsearch_route(const logbook::SearchFilters& filters, const RouteContext& ctx);
// {"service": "LoTW"|"eQSL"|"ClubLog"|"QRZ"|"all", "states": ["failed", "dropped"]}: queues those QSOs
// again and answers {"status": "ok", "queued": N}; bad members are 400.
http::HttpReply satresend_route(const formats::JsonValue& data, const RouteContext& ctx);
// The newest ledger rows: {"status": "ok", "count": n, "uploads": [...]}; a bad query is 400.
http::HttpReply satuploads_route(const http::RequestHead& head, const RouteContext& ctx);

// POST /satconfirmations/sync: 202 started, 409 while a sync runs, 400 without LOTW_USERNAME.
http::HttpReply satconfirmations_sync_route(const formats::JsonValue& data, const RouteContext& ctx);
// GET /satconfirmations?limit=N: the newest LoTW records; GET /sataward: the award progress.
http::HttpReply satconfirmations_route(const http::RequestHead& head, const RouteContext& ctx);
http::HttpReply sataward_route(const RouteContext& ctx);
// GET /satgrid?grid=FN31: {"status": "ok", "grid", "count", "qsos": [{"call", "qsoDate", "timeOn",
// "satName", "mode", "confirmed"}]} (uploads::grid_qsos, at most 200); another query is 400.
http::HttpReply satgrid_route(const http::RequestHead& head, const RouteContext& ctx);
// GET /satsatellites: {"status": "ok", "configuration": "11.20" or null, "configurationFile",
// "satellites": [{"name", "description"}], "aliases": [{"alias", "name"}]}.
http::HttpReply satsatellites_route(const RouteContext& ctx);
// GET /satstats: {"status": "ok", "qsos", "distinctCalls", "satellites": [{"satellite", "qsos"}],
// "modes": [{"mode", "submode", "qsos"}], "months": [{"month": "YYYY-MM", "qsos"}], "calls": [{"call",
// "qsos"}] (the most worked), "grids": [{"satellite", "grids"}]}.
http::HttpReply satstats_route(const RouteContext& ctx);

// GET /satexport.adi?since=...&satellite=...: the logbook as an ADIF file (export_reply.h); a
// bad query is 400.
http::HttpReply satexport_route(const http::RequestHead& head, const RouteContext& ctx);
// POST /satqslrcvd (export_request.h): the paper QSL card of one QSO marked received or not;
// 200 {"status": "ok", "id", "received", "qslrdate"}, 404 for no such QSO, 409 when the call,
// date and time name several (their "ids" listed).
http::HttpReply satqslrcvd_route(const formats::JsonValue& data, const RouteContext& ctx);

// The logbook page, one HTML document built into the program, and its script.
std::string_view logbook_page_html();
std::string_view logbook_script_js();
// GET / and GET /logbook.js: the page and its script with the page's headers (a
// Content-Security-Policy that allows scripts from this server only and no framing,
// X-Frame-Options, X-Content-Type-Options, Referrer-Policy).
http::HttpReply logbook_page_reply();
http::HttpReply logbook_script_reply();
// GET /logbook-awards.js: the awards section's script (awards_script.cpp), with the page's headers.
std::string_view awards_script_js();
http::HttpReply awards_script_reply();
// A 200 reply of this body with the page's headers, for what the page loads from this server.
http::HttpReply page_reply(const char* content_type, std::string_view body);
// GET /logbook-export.js: the export section's script, with the same headers.
std::string_view export_script_js();
http::HttpReply export_script_reply();
// GET /logbook-stats.js: the statistics section's script (stats_script.cpp), with the page's headers.
std::string_view logbook_stats_script_js();
http::HttpReply stats_script_reply();

}  // namespace kavrel::log_server
