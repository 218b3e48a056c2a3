// The logbook page served at GET /: one self-contained HTML document (styles and script inline,
// nothing fetched from elsewhere) that shows the newest QSOs with their upload states, searches
// through /satsearch, logs a QSO through /satlogmanual, re-sends through /satresend, and shows
// the LoTW award progress (/sataward) with a sync on request (/satconfirmations/sync). Text
// from the logbook is always set with textContent. A constant; any thread may read it.
#include "log_server/routes.h"

namespace kavrel::log_server {
namespace {

constexpr std::string_view PAGE = R"page(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self'; base-uri 'none'; form-action 'none'">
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
  td.call { font-weight: 600; white-space: normal; word-break: break-all; }
  td.state { font-size: 0.8rem; border-radius: 3px; }
  td.sent { color: #1a7f37; } td.failed { color: #cf222e; font-weight: 600; } td.dropped { color: #bc4c00; font-weight: 600; }
  td.queued { color: #0969da; } td.skipped, td.none { color: #8c959f; }
  td.accepted { color: #1a7f37; } td.confirmed { color: #fff; background: #1a7f37; font-weight: 600; }
  .counts { display: flex; flex-wrap: wrap; gap: 0.3rem 1.2rem; font-weight: 600; margin: 0.4rem 0; }
  .note { font-size: 0.8rem; color: #57606a; margin: 0.4rem 0 0; }
  @media (max-width: 40rem) { th.wide, td.wide { display: none; } }
</style>
</head>
<body>
<header><h1>Kavrel logbook</h1><span id="count"></span><span id="status" role="status"></span></header>

<section>
  <details id="entry" open><summary>Log a QSO</summary>
  <form id="entry-form" autocomplete="off">
    <div class="grid">
      <label>Call<input id="e-call" required></label>
      <label>Satellite<input id="e-satellite" required></label>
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
      <label>Satellite<input id="s-satellite"></label>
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
  <h2>Uploads</h2>
  <div class="row">
    <select id="r-service"><option value="all">All services</option><option value="LoTW">LoTW</option><option value="eQSL">eQSL</option><option value="ClubLog">Club Log</option></select>
    <label class="row"><input type="checkbox" id="r-failed" checked>failed</label>
    <label class="row"><input type="checkbox" id="r-dropped" checked>dropped</label>
    <button type="button" id="r-submit">Re-send</button>
    <button type="button" class="plain" id="refresh">Refresh</button>
  </div>
  <p id="resend-message" class="message" role="alert"></p>
</section>

<section id="awards">
  <h2>Awards (LoTW satellite confirmations)</h2>
  <div class="row"><button type="button" id="lotw-sync">Sync LoTW now</button></div>
  <p id="lotw-message" class="message" role="alert"></p>
  <div class="counts">
    <span>DXCC <span id="award-dxcc-confirmed">0</span> confirmed / <span id="award-dxcc-worked">0</span> worked</span>
    <span>VUCC <span id="award-vucc-count">0</span> grids</span>
    <span>WAS <span id="award-was-count">0</span> states</span>
  </div>
  <details><summary>DXCC entities</summary><p id="award-entities"></p></details>
  <details><summary>VUCC grids</summary><p id="award-grids"></p></details>
  <details><summary>WAS states</summary><p id="award-states"></p></details>
  <p class="note">Counted from LoTW's confirmations of satellite QSOs. Whether each QSO meets the award's
    distance rule (VUCC: all from within 200 km; DXCC and WAS: within 50 miles of one place) is for you to check.</p>
</section>

<section>
  <h2 id="list-title">Recent QSOs</h2>
  <div class="scroll">
    <table id="qsos">
      <thead><tr><th>Date (UTC)</th><th>Time</th><th>Call</th><th>Satellite</th><th>Mode</th><th>Band</th>
        <th class="wide">TX MHz</th><th class="wide">RX MHz</th><th>LoTW</th><th>eQSL</th><th>Club Log</th></tr></thead>
      <tbody></tbody>
    </table>
  </div>
</section>

<script>
'use strict';
const $ = (id) => document.getElementById(id);
const SERVICES = ['LoTW', 'eQSL', 'ClubLog'];
// Minutes east of UTC, as the server's LOCAL basis takes them.
const offsetMinutes = () => -new Date().getTimezoneOffset();
const text = (v) => (v === null || v === undefined ? '' : String(v));
const upper = (v) => text(v).trim().replace(/[a-z]/g, (c) => c.toUpperCase());
const lower = (v) => text(v).trim().replace(/[A-Z]/g, (c) => c.toLowerCase());

// The logbook's QSO identity: call, date, the first four digits of the time, band, mode.
function identity(call, date, time, band, mode) {
  let t = text(time).trim();
  t = t.length >= 4 ? t.slice(0, 4) : t.padStart(4, '0');
  return [upper(call), text(date).trim(), t, lower(band), upper(mode)].join('\u0001');
}

function say(id, message, kind) {
  const p = $(id);
  p.textContent = message;
  p.className = 'message ' + (kind || '');
}

async function api(method, path, body) {
  const options = { method, headers: {} };
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  try {
    const reply = await fetch(path, options);
    let data = {};
    try { data = await reply.json(); } catch (e) { data = {}; }
    return { status: reply.status, data };
  } catch (e) {
    return { status: 0, data: { message: 'The log server does not answer' } };
  }
}
const problem = (r) => text(r.data && r.data.message) || ('HTTP ' + r.status);

let ledger = new Map();
async function loadLedger() {
  const r = await api('GET', '/satuploads?limit=1000');
  if (r.status !== 200) { say('resend-message', problem(r), 'error'); return; }
  const next = new Map();
  for (const u of r.data.uploads) {
    const key = identity(u.call, u.qsoDate, u.timeOn, u.band, u.mode);
    if (!next.has(key)) next.set(key, {});
    const states = next.get(key);
    if (!states[u.service]) states[u.service] = u;
  }
  ledger = next;
}

function cell(tr, value, className) {
  const td = document.createElement('td');
  td.textContent = text(value);
  if (className) td.className = className;
  tr.appendChild(td);
  return td;
}

function render(rows, title) {
  $('list-title').textContent = title;
  const body = $('qsos').tBodies[0];
  body.replaceChildren();
  for (const q of rows) {
    const tr = document.createElement('tr');
    const d = text(q.qso_date), t = text(q.time_on);
    cell(tr, d.length === 8 ? d.slice(0, 4) + '-' + d.slice(4, 6) + '-' + d.slice(6) : d);
    cell(tr, t.length >= 4 ? t.slice(0, 2) + ':' + t.slice(2, 4) : t);
    cell(tr, q.call, 'call');
    cell(tr, q.sat_name);
    cell(tr, q.mode);
    cell(tr, q.band);
    cell(tr, q.freq, 'wide');
    cell(tr, q.freq_rx, 'wide');
    const states = ledger.get(identity(q.call, q.qso_date, q.time_on, q.band, q.mode)) || {};
    for (const service of SERVICES) {
      const u = states[service];
      const td = cell(tr, u ? u.state : '-', 'state ' + (u ? u.state : 'none'));
      td.dataset.service = service;
      if (u) td.title = text(u.changedAt) + (u.outcome ? ' - ' + text(u.outcome) : '');
    }
    body.appendChild(tr);
  }
  $('count').textContent = rows.length + ' QSO(s)';
}

// This month and the last one in local time: every QSO of the last days.
async function showRecent() {
  await loadLedger();
  const now = new Date();
  const month = (d) => d.getFullYear() + '/' + String(d.getMonth() + 1).padStart(2, '0');
  let rows = [];
  for (const m of [month(now), month(new Date(now.getFullYear(), now.getMonth() - 1, 1))]) {
    const r = await api('POST', '/satsearch', { date: m, timeBasis: 'LOCAL', utcOffsetMinutes: offsetMinutes() });
    if (r.status !== 200) { say('search-message', problem(r), 'error'); return; }
    rows = rows.concat(r.data.results);
  }
  render(rows.slice(0, 1000), 'Recent QSOs (this month and last, newest first)');
}

let currentView = showRecent;

async function runSearch() {
  const filters = { timeBasis: $('s-basis').value, utcOffsetMinutes: offsetMinutes() };
  for (const name of ['date', 'time', 'call', 'satellite', 'mode', 'band', 'tx', 'rx', 'country']) {
    filters[name] = $('s-' + name).value;
  }
  await loadLedger();
  const r = await api('POST', '/satsearch', filters);
  if (r.status !== 200) { say('search-message', problem(r), 'error'); return; }
  say('search-message', r.data.count + ' match(es)', 'ok');
  render(r.data.results, 'Search results (' + r.data.count + ')');
}

$('search-form').addEventListener('submit', (ev) => {
  ev.preventDefault();
  currentView = runSearch;
  runSearch();
});
$('s-recent').addEventListener('click', () => { currentView = showRecent; say('search-message', ''); showRecent(); });
$('refresh').addEventListener('click', () => currentView());

$('entry-form').addEventListener('submit', async (ev) => {
  ev.preventDefault();
  const qso = { timeBasis: $('e-basis').value, utcOffsetMinutes: offsetMinutes() };
  for (const name of ['call', 'satellite', 'mode', 'band', 'tx', 'rx', 'date', 'time', 'country']) {
    qso[name] = $('e-' + name).value;
  }
  $('e-submit').disabled = true;
  const r = await api('POST', '/satlogmanual', qso);
  $('e-submit').disabled = false;
  if (r.status === 200) {
    say('entry-message', 'Logged ' + text(r.data.call), 'ok');
    await currentView();
  } else {
    say('entry-message', (r.status === 409 ? 'Already logged: ' : 'Not logged: ') + problem(r), 'error');
  }
});

$('r-submit').addEventListener('click', async () => {
  const states = [];
  if ($('r-failed').checked) states.push('failed');
  if ($('r-dropped').checked) states.push('dropped');
  if (!states.length) { say('resend-message', 'Choose failed, dropped or both', 'error'); return; }
  const r = await api('POST', '/satresend', { service: $('r-service').value, states });
  if (r.status !== 200) { say('resend-message', problem(r), 'error'); return; }
  say('resend-message', 'Queued ' + r.data.queued + ' QSO(s) for re-sending', 'ok');
  await currentView();
});

// --- LoTW confirmations and award progress (uses $, api, say, problem, text, currentView) ---
async function loadAward() {
  const r = await api('GET', '/sataward');
  if (r.status !== 200) { say('lotw-message', problem(r), 'error'); return; }
  const a = r.data;
  $('award-dxcc-confirmed').textContent = text(a.dxcc.confirmed);
  $('award-dxcc-worked').textContent = text(a.dxcc.worked);
  $('award-vucc-count').textContent = text(a.vucc.confirmed);
  $('award-was-count').textContent = text(a.was.confirmed);
  $('award-entities').textContent = a.dxcc.entities
    .map((e) => text(e.dxcc) + ' ' + text(e.name) + (e.confirmed ? ' (confirmed)' : ' (worked)')).join(', ');
  $('award-grids').textContent = a.vucc.grids.map(text).join(' ');
  $('award-states').textContent = a.was.states.map(text).join(' ');
}

async function syncLotw() {
  const r = await api('POST', '/satconfirmations/sync', {});
  if (r.status === 202) {
    say('lotw-message', 'LoTW sync started', 'ok');
    // The sync runs in the server's background: show what it stored a little later.
    setTimeout(() => { currentView(); loadAward(); }, 3000);
  } else {
    say('lotw-message', problem(r), 'error');
  }
}

$('lotw-sync').addEventListener('click', syncLotw);
$('refresh').addEventListener('click', loadAward);
setInterval(() => { if (!document.hidden) loadAward(); }, 30000);
loadAward();
// --- end of LoTW ---

// The states move on while uploads run.
setInterval(() => { if (!document.hidden) currentView(); }, 30000);
showRecent();
</script>
</body>
</html>
)page";

}  // namespace

std::string_view logbook_page_html() { return PAGE; }

}  // namespace kavrel::log_server
