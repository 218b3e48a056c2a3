// The logbook page's script, served at GET /logbook.js: shows the newest QSOs with their upload
// states, searches through /satsearch, logs a QSO through /satlogmanual and re-sends through
// /satresend, all on this server. Text from the logbook is always set with textContent.
// A constant; any thread may read it.
#include "log_server/routes.h"

namespace kavrel::log_server {
namespace {

constexpr std::string_view SCRIPT = R"script('use strict';
const $ = (id) => document.getElementById(id);
const SERVICES = ['LoTW', 'eQSL', 'ClubLog', 'QRZ'];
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

// The settings' home grid, from /satstation; QSOs from elsewhere show their own.
let homeGrid = '';
function showPlace(d) {
  homeGrid = text(d.homeGrid);
  $('p-now').textContent = d.home ? '(home, ' + text(d.myGrid) + ')'
    : '(' + [text(d.myVuccGrids) || text(d.myGrid), text(d.myState)].filter((v) => v).join(' ') + ')';
  $('p-grid').value = d.home ? '' : text(d.myGrid);
  $('p-vucc').value = text(d.myVuccGrids);
  $('p-state').value = text(d.myState);
}
async function loadPlace() {
  const r = await api('GET', '/satstation');
  if (r.status === 200) showPlace(r.data);
}
async function setPlace(body) {
  const r = await api('POST', '/satstation', body);
  if (r.status !== 200) { say('place-message', problem(r), 'error'); return; }
  showPlace(r.data);
  say('place-message', r.data.home ? 'QSOs that follow are logged from home' : 'QSOs that follow are logged from here', 'ok');
}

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
    const callCell = cell(tr, q.call, 'call');
    // A QSO from away: its own grid (line or corner) and state under the call.
    const ownGrid = text(q.my_vucc_grids) || text(q.my_gridsquare);
    if ((homeGrid && ownGrid && upper(q.my_gridsquare) !== upper(homeGrid)) || text(q.my_vucc_grids) || text(q.my_state)) {
      const own = document.createElement('small');
      own.className = 'own';
      own.textContent = 'from ' + [ownGrid, text(q.my_state)].filter((v) => v).join(' ');
      callCell.appendChild(own);
    }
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
      // A failure's reason as text under its state, readable without hovering (on a phone).
      if (u && u.state === 'failed' && u.outcome) {
        const why = document.createElement('small');
        why.className = 'why';
        why.textContent = text(u.outcome);
        td.appendChild(why);
      }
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
  if ($('r-unknown').checked) states.push('unknown');
  if ($('r-unknown-satellite').checked) states.push('unknown_satellite');
  if (!states.length) { say('resend-message', 'Choose failed, dropped, unknown or unknown_satellite', 'error'); return; }
  const r = await api('POST', '/satresend', { service: $('r-service').value, states });
  if (r.status !== 200) { say('resend-message', problem(r), 'error'); return; }
  say('resend-message', 'Queued ' + r.data.queued + ' QSO(s) for re-sending', 'ok');
  await currentView();
});

// The satellite names TQSL's list knows, then the aliases, offered by the satellite fields.
async function loadSatellites() {
  const r = await api('GET', '/satsatellites');
  if (r.status !== 200) return;
  const list = $('satellite-names');
  const seen = new Set();
  const add = (value, label) => {
    if (seen.has(value)) return;
    seen.add(value);
    const option = document.createElement('option');
    option.value = value;
    option.label = label;
    list.appendChild(option);
  };
  list.replaceChildren();
  for (const s of r.data.satellites) add(text(s.name), text(s.description));
  for (const a of r.data.aliases) add(text(a.alias), 'written ' + text(a.name));
}
loadSatellites();

$('place-form').addEventListener('submit', (ev) => {
  ev.preventDefault();
  setPlace({ myGrid: $('p-grid').value, myVuccGrids: $('p-vucc').value, myState: $('p-state').value });
});
$('p-home').addEventListener('click', () => setPlace({}));

// The states move on while uploads run.
setInterval(() => { if (!document.hidden) currentView(); }, 30000);
// The home grid first, so that the first list marks only QSOs from away.
loadPlace().finally(showRecent);
)script";

}  // namespace

std::string_view logbook_script_js() { return SCRIPT; }

}  // namespace kavrel::log_server
