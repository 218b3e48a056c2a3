// The logbook page served at GET /: one HTML document with its styles inline and its script
// from GET /logbook.js (logbook_script.cpp), nothing fetched from elsewhere, sent with headers
// that let no other site frame it and no injected markup run a script. It shows the newest QSOs
// with their upload states, searches, manual entry, re-sends, and the LoTW award progress with a
// sync on request. Constants; any thread may read them.
#include "log_server/routes.h"
#include "log_server/version.h"

namespace kavrel::log_server {
namespace {

constexpr std::string_view PAGE = R"page(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Kavrel logbook</title>
<style>
  :root { font-family: system-ui, -apple-system, "Segoe UI", sans-serif; color: #1b1f24; background: #f4f6f8; }
  body { margin: 0; padding: 0.5rem; }
  header { display: flex; flex-wrap: wrap; align-items: baseline; gap: 0.5rem 1rem; }
  h1 { font-size: 1.3rem; margin: 0.3rem 0; }
  h2 { font-size: 1.05rem; margin: 0 0 0.4rem; }
  section { background: #fff; border: 1px solid #d0d7de; border-radius: 6px; padding: 0.6rem; margin: 0.5rem 0; }
  details > summary { cursor: pointer; font-weight: 600; }
  .grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(8.5rem, 1fr)); gap: 0.4rem; margin: 0.4rem 0; }
  label { display: flex; flex-direction: column; font-size: 0.8rem; color: #57606a; }
  input, select, button { font: inherit; font-size: 1rem; padding: 0.35rem; border: 1px solid #8c959f; border-radius: 4px; min-width: 0; }
  button { background: #0969da; color: #fff; border-color: #0969da; cursor: pointer; }
  button.plain { background: #fff; color: #0969da; }
  .row { display: flex; flex-wrap: wrap; gap: 0.5rem; align-items: center; }
  label.row { flex-direction: row; gap: 0.2rem; color: inherit; font-size: 1rem; }
  .message { margin: 0.4rem 0 0; min-height: 1.2em; }
  .message.error { color: #cf222e; font-weight: 600; }
  .message.ok { color: #1a7f37; }
  .scroll { overflow-x: auto; }
  table { border-collapse: collapse; width: 100%; font-size: 0.9rem; }
  th, td { text-align: left; padding: 0.3rem 0.4rem; border-bottom: 1px solid #d8dee4; white-space: nowrap; }
  th { background: #eaeef2; position: sticky; top: 0; }
  td.call { font-weight: 600; white-space: normal; }
  td.call .callsign { white-space: nowrap; }
  td.state { font-size: 0.8rem; border-radius: 3px; }
  td.sent { color: #1a7f37; } td.failed { color: #cf222e; font-weight: 600; } td.dropped { color: #bc4c00; font-weight: 600; }
  td.unknown_satellite { color: #bc4c00; font-weight: 600; }
  td.queued, td.sending { color: #0969da; } td.skipped, td.none { color: #8c959f; }
  td.unknown { color: #8250df; font-weight: 600; }
  td.call small.own { display: block; font-weight: normal; color: #57606a; }
  td.state small.why { display: block; min-width: 10rem; max-width: 20rem; white-space: normal; overflow-wrap: anywhere; font-weight: normal; color: #57606a; }
  td.accepted { color: #1a7f37; } td.confirmed { color: #fff; background: #1a7f37; font-weight: 600; }
  .counts { display: flex; flex-wrap: wrap; gap: 0.3rem 1.2rem; font-weight: 600; margin: 0.4rem 0; }
  .note { font-size: 0.8rem; color: #57606a; margin: 0.4rem 0 0; }
  @media (max-width: 40rem) { th.wide, td.wide { display: none; } }
  /* QSO list */
  td.call small.new { display: block; font-weight: 600; font-size: 0.75rem; color: #8250df; }
  .more { margin: 0.4rem 0 0; }
  @media (max-width: 40rem) {
    /* each QSO a card: its cells in a grid, each under its column's name; nothing wider than the screen */
    .scroll { overflow-x: visible; }
    #qsos, #qsos tbody { display: block; }
    #qsos thead { display: none; }
    #qsos tr { display: grid; grid-template-columns: repeat(3, minmax(0, 1fr)); gap: 0.1rem 0.4rem;
      border: 1px solid #d0d7de; border-radius: 6px; margin: 0 0 0.4rem; padding: 0.3rem; }
    #qsos td { display: block; border: 0; padding: 0.1rem 0.2rem; white-space: normal; min-width: 0; }
    #qsos td::before { content: attr(data-label); display: block; font-size: 0.7rem; font-weight: normal; color: #57606a; }
    #qsos td.wide { display: none; }
    #qsos td.call { grid-column: 1 / -1; order: -1; overflow-x: auto; font-size: 1rem; }
    #qsos td.call::before { display: none; }
    #qsos td.state small.why { min-width: 0; max-width: none; }
    #qsos td[data-service="LoTW"] { grid-column-start: 1; }
    #qsos td.confirmed::before { color: inherit; }
  }
  /* export */
  #export h3 { font-size: 0.95rem; margin: 0.6rem 0 0.2rem; }
  a.export-button { display: inline-block; font-size: 1rem; padding: 0.35rem 0.6rem; border-radius: 4px; background: #0969da; color: #fff; text-decoration: none; }
  /* awards */
  #awards h3 { font-size: 0.95rem; margin: 0.8rem 0 0.3rem; }
  #award-bars { display: grid; gap: 0.3rem; margin: 0.4rem 0; }
  .award-bar { display: grid; grid-template-columns: 3.5rem minmax(0, 1fr) auto; gap: 0.5rem; align-items: center; font-size: 0.9rem; }
  .award-name { font-weight: 600; }
  .award-track { height: 0.8rem; background: #eaeef2; border-radius: 4px; overflow: hidden; }
  .award-fill { display: block; height: 100%; background: #1a7f37; }
  .award-figure { white-space: nowrap; }
  .award-map { width: 100%; max-width: 60rem; }
  .award-map svg { display: block; width: 100%; height: auto; background: #dbe9f6; }
  .award-map .sea { fill: #dbe9f6; }
  .award-map .land { fill: #f2efe6; stroke: #a8a29a; stroke-width: 0.5; vector-effect: non-scaling-stroke; }
  .award-map .borders { fill: none; stroke: #c8c2b8; stroke-width: 0.4; vector-effect: non-scaling-stroke; }
  .award-map .fields { fill: none; stroke: #8c959f; stroke-width: 0.4; stroke-opacity: 0.6; vector-effect: non-scaling-stroke; }
  .award-map .home { fill: none; stroke: #0969da; stroke-width: 2; vector-effect: non-scaling-stroke; }
  .award-map .grid-name { font-size: 0.3px; text-anchor: middle; fill: #57606a; pointer-events: none; }
  .award-map rect[data-state], .award-map circle[data-state] { cursor: pointer; stroke: #1b1f24; stroke-width: 0.3; vector-effect: non-scaling-stroke; }
  .award-map [data-state="confirmed"], .legend i.confirmed { fill: #1a7f37; background: #1a7f37; }
  .award-map [data-state="worked"], .legend i.worked { fill: #e3a008; background: #e3a008; }
  .award-map path[data-state="needed"], .legend i.needed { fill: #ffffff; background: #ffffff; }
  .award-map path[data-state] { stroke: #57606a; stroke-width: 0.5; vector-effect: non-scaling-stroke; }
  .award-map path[data-state="apart"] { fill: #d0d7de; }
  .legend { font-weight: normal; color: #57606a; }
  .legend i { display: inline-block; width: 0.8em; height: 0.8em; border: 1px solid #57606a; margin: 0 0.2em 0 0.6em; vertical-align: -0.1em; }
  .award-list { margin: 0.3rem 0; padding-left: 1.2rem; font-size: 0.9rem; }
  .award-list .nowrap, .award-codes .state-code { white-space: nowrap; }
  .award-codes { display: flex; flex-wrap: wrap; gap: 0.2rem 0.6rem; font-family: ui-monospace, monospace; }
  #awards details p, #awards li { overflow-wrap: anywhere; }
  /* stats */
  .stats-grid { display: grid; grid-template-columns: repeat(auto-fit, minmax(16rem, 1fr)); gap: 0.6rem; }
  .stat h3 { font-size: 0.95rem; margin: 0.3rem 0; }
  .stat svg { display: block; width: 100%; height: auto; margin: 0.2rem 0; }
  .stat svg rect { fill: #0969da; }
  .stat svg text { font-size: 10px; fill: #57606a; }
  .stat table td.n { text-align: right; }
</style>
</head>
<body>
<header><h1>Kavrel logbook</h1><span id="count"></span><span id="status" role="status"></span><small id="version">Kavrel )page" KAVREL_VERSION R"page(</small></header>

<section>
  <details id="entry" open><summary>Log a QSO</summary>
  <form id="entry-form" autocomplete="off">
    <div class="grid">
      <label>Call<input id="e-call" required></label>
      <label>Satellite<input id="e-satellite" required list="satellite-names"></label>
      <label>Mode<input id="e-mode" required></label>
      <label>Band<input id="e-band" placeholder="from TX"></label>
      <label>TX MHz<input id="e-tx" inputmode="decimal" required></label>
      <label>RX MHz<input id="e-rx" inputmode="decimal" required></label>
      <label>Date<input id="e-date" placeholder="YYYY-MM-DD (today)"></label>
      <label>Time<input id="e-time" placeholder="HH:MM (now)"></label>
      <label>Country<input id="e-country"></label>
      <label>Time basis<select id="e-basis"><option value="LOCAL">Local</option><option value="UTC">UTC</option></select></label>
    </div>
    <div class="row"><button type="submit" id="e-submit">Log QSO</button></div>
    <p id="entry-message" class="message" role="alert"></p>
  </form>
  </details>
</section>

<section>
  <details id="search"><summary>Search</summary>
  <form id="search-form" autocomplete="off">
    <div class="grid">
      <label>Date<input id="s-date" placeholder="YYYY/MM/DD prefix"></label>
      <label>Time<input id="s-time" placeholder="HH:MM prefix"></label>
      <label>Call<input id="s-call" placeholder="^JA1 = starts with"></label>
      <label>Satellite<input id="s-satellite" list="satellite-names"></label>
      <label>Mode<input id="s-mode"></label>
      <label>Band<input id="s-band"></label>
      <label>TX MHz<input id="s-tx" inputmode="decimal"></label>
      <label>RX MHz<input id="s-rx" inputmode="decimal"></label>
      <label>Country<input id="s-country"></label>
      <label>Time basis<select id="s-basis"><option value="LOCAL">Local</option><option value="UTC">UTC</option></select></label>
    </div>
    <div class="row"><button type="submit" id="s-submit">Search</button>
      <button type="button" class="plain" id="s-recent">Recent QSOs</button></div>
    <p id="search-message" class="message" role="alert"></p>
  </form>
  </details>
</section>

<section>
  <details id="station"><summary>Station place <span id="p-now"></span></summary>
  <form id="place-form" autocomplete="off">
    <div class="grid">
      <label>My grid<input id="p-grid" placeholder="FN42aa (home when empty)"></label>
      <label>Grid line or corner<input id="p-vucc" placeholder="FN42,FN43"></label>
      <label>My state<input id="p-state" placeholder="CT"></label>
    </div>
    <div class="row"><button type="submit" id="p-submit">Set place</button>
      <button type="button" class="plain" id="p-home">Back home</button></div>
    <p id="place-message" class="message" role="alert"></p>
  </form>
  </details>
</section>

<section>
  <h2>Uploads</h2>
  <div class="row">
    <select id="r-service"><option value="all">All services</option><option value="LoTW">LoTW</option><option value="eQSL">eQSL</option><option value="ClubLog">Club Log</option><option value="QRZ">QRZ</option></select>
    <label class="row"><input type="checkbox" id="r-failed" checked>failed</label>
    <label class="row"><input type="checkbox" id="r-dropped" checked>dropped</label>
    <label class="row"><input type="checkbox" id="r-unknown">unknown</label>
    <label class="row"><input type="checkbox" id="r-unknown-satellite" checked>unknown_satellite</label>
    <button type="button" id="r-submit">Re-send</button>
    <button type="button" class="plain" id="refresh">Refresh</button>
  </div>
  <p class="message">unknown: the server ended while sending, so the upload may have arrived: check the service before re-sending.</p>
  <p class="message">unknown_satellite: TQSL's satellite list lacks the QSO's SAT_NAME, so it was not sent to LoTW. Update TQSL's
    configuration (TQSL's Help &gt; Check for Updates, or a newer config.xml in the TQSL folder), then re-send.</p>
  <datalist id="satellite-names"></datalist>
  <p id="resend-message" class="message" role="alert"></p>
</section>

<section id="awards">
  <h2>Awards (LoTW satellite confirmations)</h2>
  <div class="row"><button type="button" id="lotw-sync">Sync LoTW now</button></div>
  <p id="lotw-message" class="message" role="alert"></p>
  <p id="lotw-last-sync" class="message"></p>
  <div class="counts">
    <span>DXCC <span id="award-dxcc-confirmed">0</span> confirmed / <span id="award-dxcc-worked">0</span> worked</span>
    <span>VUCC <span id="award-vucc-count">0</span> grids</span>
    <span>WAS <span id="award-was-count">0</span> states</span>
  </div>
  <div id="award-bars"></div>
  <h3>Grid map <small class="legend"><i class="confirmed"></i>confirmed <i class="worked"></i>worked</small></h3>
  <div class="row"><button type="button" class="plain" data-zoom="world" aria-pressed="true">World</button>
    <button type="button" class="plain" data-zoom="home" aria-pressed="false">Home field</button></div>
  <div id="award-grid-map" class="award-map"></div>
  <p id="award-grid-picked" class="note">Pick a square for its QSOs.</p>
  <ul id="award-grid-qsos" class="award-list"></ul>
  <h3>WAS map <small class="legend"><i class="confirmed"></i>confirmed <i class="worked"></i>worked <i class="needed"></i>needed</small></h3>
  <div id="award-was-map" class="award-map"></div>
  <details open><summary>States still needed (<span id="award-needed-count">50</span>)</summary><p id="award-needed" class="award-codes"></p></details>
  <h3>DXCC map <small class="legend"><i class="confirmed"></i>confirmed <i class="worked"></i>worked</small></h3>
  <div id="award-dxcc-map" class="award-map"></div>
  <details open><summary>To chase: worked, not confirmed (<span id="award-chase-count">0</span>)</summary>
    <ul id="award-chase" class="award-list"></ul></details>
  <details><summary>Deleted DXCC entities (not counted)</summary><p id="award-deleted"></p></details>
  <details><summary>DXCC entities</summary><p id="award-entities"></p></details>
  <details><summary>VUCC grids</summary><p id="award-grids"></p><p id="award-vucc-away" class="note"></p></details>
  <details><summary>Rover grids (QSOs from beyond 100 km of home)</summary><p id="award-rover"></p></details>
  <details><summary>WAS states</summary><p id="award-states"></p><p id="award-was-dc" class="note"></p></details>
  <p class="note">Counted from LoTW's confirmations of satellite QSOs. Whether each QSO meets the award's
    distance rule (VUCC: all from within 200 km; DXCC and WAS: within 50 miles of one place) is for you to check.
    Maps: Natural Earth (world-atlas) and the US Census Bureau (us-atlas), built into the server.</p>
</section>

<section id="stats">
  <h2>Statistics</h2>
  <div class="row"><button type="button" class="plain" id="stats-refresh">Refresh</button>
    <span id="stats-total"></span></div>
  <p id="stats-message" class="message" role="alert"></p>
  <div class="stats-grid">
    <div class="stat" id="stats-satellites"><h3>QSOs per satellite</h3></div>
    <div class="stat" id="stats-modes"><h3>QSOs per mode</h3></div>
    <div class="stat" id="stats-months"><h3>QSOs per month (UTC)</h3></div>
    <div class="stat" id="stats-calls"><h3>Calls: <span id="stats-distinct-calls">0</span> distinct; most worked</h3></div>
    <div class="stat" id="stats-grids"><h3>Grids per satellite</h3></div>
  </div>
</section>

<section>
  <h2 id="list-title">Recent QSOs</h2>
  <div class="scroll">
    <table id="qsos">
      <thead><tr><th>Date (UTC)</th><th>Time</th><th>Call</th><th>Satellite</th><th>Mode</th><th>Band</th>
        <th class="wide">TX MHz</th><th class="wide">RX MHz</th><th>LoTW</th><th>eQSL</th><th>Club Log</th><th>QRZ</th></tr></thead>
      <tbody></tbody>
    </table>
  </div>
  <div class="row more"><button type="button" class="plain" id="more" hidden>Show more</button><span id="shown"></span></div>
</section>

<section id="export">
  <h2>Export (ADIF)</h2>
  <div class="grid">
    <label>Since (UTC date)<input id="export-since" type="date"></label>
    <label>After row id<input id="export-after" inputmode="numeric" autocomplete="off"></label>
    <label>Satellite<input id="export-satellite" list="satellite-names" autocomplete="off"></label>
  </div>
  <div class="row"><a id="export-link" class="export-button" href="/satexport.adi" download>Download ADIF</a></div>
  <p class="note">Every QSO with its LoTW, eQSL and Club Log state and any paper QSL marked below. Each record
    carries APP_KAVREL_ROWID: a second PC keeps a copy by asking for the rows after the last one it has.</p>
  <form id="paper-form" autocomplete="off">
    <h3>Paper QSL received</h3>
    <div class="grid">
      <label>Row id<input id="paper-id" inputmode="numeric" placeholder="or call, date, time"></label>
      <label>Call<input id="paper-call"></label>
      <label>QSO date (UTC)<input id="paper-date" type="date"></label>
      <label>QSO time (UTC)<input id="paper-time" placeholder="HHMM"></label>
      <label>Band<input id="paper-band" placeholder="if needed"></label>
      <label>Mode<input id="paper-mode" placeholder="if needed"></label>
      <label>Card came on<input id="paper-received-date" type="date"></label>
    </div>
    <div class="row"><button type="submit" id="paper-mark">Mark received</button>
      <button type="button" class="plain" id="paper-unmark">Mark not received</button></div>
  </form>
  <p id="export-message" class="message" role="alert"></p>
</section>

<script src="/logbook.js"></script>
<script src="/logbook-awards.js" defer></script>
<script src="/logbook-stats.js" defer></script>
<script src="/logbook-export.js" defer></script>
</body>
</html>
)page";

}  // namespace

// Scripts only from this server (no inline script, so markup that slipped into the page could
// run nothing), inline styles, requests only to this server, and no framing by any page.
constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

http::HttpReply page_reply(const char* content_type, std::string_view body) {
  http::HttpReply reply{200, content_type, std::string(body), true};
  reply.headers = {{"Content-Security-Policy", CONTENT_SECURITY_POLICY},
                   {"X-Frame-Options", "DENY"},
                   {"X-Content-Type-Options", "nosniff"},
                   {"Referrer-Policy", "no-referrer"}};
  return reply;
}

std::string_view logbook_page_html() { return PAGE; }

http::HttpReply logbook_page_reply() { return page_reply("text/html; charset=utf-8", PAGE); }

http::HttpReply logbook_script_reply() {
  return page_reply("application/javascript; charset=utf-8", logbook_script_js());
}

http::HttpReply export_script_reply() {
  return page_reply("application/javascript; charset=utf-8", export_script_js());
}
http::HttpReply awards_script_reply() { return page_reply("application/javascript; charset=utf-8", awards_script_js()); }
http::HttpReply stats_script_reply() {
  return page_reply("application/javascript; charset=utf-8", logbook_stats_script_js());
}

}  // namespace kavrel::log_server
