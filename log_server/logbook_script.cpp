// The logbook page's script, served at GET /logbook.js: shows the newest QSOs with their upload
// states and new marks a page at a time, searches through /satsearch, logs a QSO through /satlogmanual and re-sends through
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

function cell(tr, value, className) {
  const td = document.createElement('td');
  td.textContent = text(value);
  if (className) td.className = className;
  tr.appendChild(td);
  return td;
}

// A row's new marks as the server computed them (the first QSO of its call, of its call on its
// satellite, of its DXCC entity): the same marks /satlog and /satlogmanual answered when it was logged.
function markNew(tr, callCell, news) {
  if (!news) return;
  const flags = ['call', 'onSatellite', 'dxcc'].filter((f) => news[f] === true);
  tr.dataset.new = flags.join(' ');
  const labels = [news.call ? 'new call' : news.onSatellite ? 'new on satellite' : '', news.dxcc ? 'new DXCC' : '']
    .filter((v) => v);
  if (!labels.length) return;
  const mark = document.createElement('small');
  mark.className = 'new';
  mark.textContent = labels.join(' \u00b7 ');
  callCell.appendChild(mark);
}

function qsoRow(q, labels) {
  const tr = document.createElement('tr');
  const d = text(q.qso_date), t = text(q.time_on);
  cell(tr, d.length === 8 ? d.slice(0, 4) + '-' + d.slice(4, 6) + '-' + d.slice(6) : d);
  cell(tr, t.length >= 4 ? t.slice(0, 2) + ':' + t.slice(2, 4) : t);
  const callCell = cell(tr, '', 'call');
  // The call in one piece: it never breaks inside (JA1 / XYZ), whatever the width.
  const callsign = document.createElement('span');
  callsign.className = 'callsign';
  callsign.textContent = text(q.call);
  callCell.appendChild(callsign);
  markNew(tr, callCell, q.new);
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
  // The ledger's states of this QSO, read with the row however old it is.
  const states = q.uploads || {};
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
  // Each cell names its column: a phone shows the rows as cards, without the table's header.
  [...tr.cells].forEach((td, i) => { td.dataset.label = labels[i] || ''; });
  return tr;
}

// The list shows one view at a time: the recent QSOs or the operator's search, its rows drawn a
// page at a time (PAGE rows; "Show more" draws the next), its count shown at once.
const PAGE = 100;
let view = { recent: true, filters: {}, count: 0, shown: 0, generation: 0, drawn: new Set() };

// The logbook's QSO identity: call, date, the first four digits of the time, band, mode.
const identity = (q) => [upper(q.call), text(q.qso_date).trim(), text(q.time_on).trim().slice(0, 4),
  lower(q.band), upper(q.mode)].join('\u0001');

// Rows of view v, after those drawn or instead of them. A QSO logged meanwhile moves the later
// pages down by one: a row drawn already is not drawn twice.
function drawRows(v, rows, replace) {
  const labels = [...$('qsos').tHead.rows[0].cells].map((th) => th.textContent);
  const body = $('qsos').tBodies[0];
  if (replace) v.drawn = new Set();
  const fragment = document.createDocumentFragment();
  for (const q of rows) {
    const key = identity(q);
    if (v.drawn.has(key)) continue;
    v.drawn.add(key);
    fragment.appendChild(qsoRow(q, labels));
  }
  if (replace) body.replaceChildren(fragment); else body.appendChild(fragment);
}

function showCounts() {
  $('count').textContent = view.count + ' QSO(s)';
  $('shown').textContent = view.count ? view.drawn.size + ' of ' + view.count + ' shown' : '';
  $('more').hidden = view.shown >= view.count;
}

// Rows [offset, offset + limit) of the view; false when the view changed meanwhile or it failed.
async function fetchRows(v, offset, limit) {
  const r = await api('POST', '/satsearch', Object.assign({}, v.filters, { limit, offset }));
  if (v.generation !== view.generation) return false;
  if (r.status !== 200) { say('search-message', problem(r), 'error'); return false; }
  return r.data;
}

// A new view: its count and first page.
async function openView(recent, filters, title) {
  view = { recent, filters, count: 0, shown: 0, generation: view.generation + 1, drawn: new Set() };
  const data = await fetchRows(view, 0, PAGE);
  if (!data) return false;
  view.count = data.count;
  view.shown = data.results.length;
  $('list-title').textContent = title(data.count);
  drawRows(view, data.results, true);
  showCounts();
  return data;
}

async function showMore() {
  const v = view;
  $('more').disabled = true;
  const data = await fetchRows(v, v.shown, PAGE);
  $('more').disabled = false;
  if (!data) return;
  v.count = data.count;
  v.shown += data.results.length;
  drawRows(v, data.results, false);
  showCounts();
}

// The newest QSOs of the logbook, newest first.
async function showRecent() {
  await openView(true, {}, () => 'Recent QSOs (newest first)');
}

// The recent view again, as many rows as it shows (at most 1,000): the states move on while
// uploads run. A search is never run again unless the operator asks.
async function refreshRecent() {
  if (!view.recent) return;
  const v = view;
  const data = await fetchRows(v, 0, Math.min(Math.max(v.shown, PAGE), 1000));
  if (!data) return;
  v.count = data.count;
  v.shown = data.results.length;
  drawRows(v, data.results, true);
  showCounts();
}

let currentView = showRecent;

async function runSearch() {
  const filters = { timeBasis: $('s-basis').value, utcOffsetMinutes: offsetMinutes() };
  for (const name of ['date', 'time', 'call', 'satellite', 'mode', 'band', 'tx', 'rx', 'country']) {
    filters[name] = $('s-' + name).value;
  }
  const data = await openView(false, filters, (count) => 'Search results (' + count + ')');
  if (data) say('search-message', data.count + ' match(es)', 'ok');
}

$('search-form').addEventListener('submit', (ev) => {
  ev.preventDefault();
  currentView = runSearch;
  runSearch();
});
$('s-recent').addEventListener('click', () => { currentView = showRecent; say('search-message', ''); showRecent(); });
$('refresh').addEventListener('click', () => currentView());
$('more').addEventListener('click', showMore);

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
    await refreshRecent();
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
  await refreshRecent();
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

// The states move on while uploads run: the recent view follows them (a search waits for the operator).
setInterval(() => { if (!document.hidden) refreshRecent(); }, 30000);
// The home grid first, so that the first list marks only QSOs from away.
loadPlace().finally(showRecent);
)script";

}  // namespace

std::string_view logbook_script_js() { return SCRIPT; }

}  // namespace kavrel::log_server
