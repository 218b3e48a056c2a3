// The logbook page's awards script, served at GET /logbook-awards.js: the award progress of
// /sataward as bars, lists and maps drawn as inline SVG from /satmaps.json (the server's own map
// data), a grid's QSOs from /satgrid, and the LoTW sync on request. It uses logbook.js's api()
// and say() and nothing else of it; its own names stay inside one function. Text from the
// logbook is always set with textContent. A constant; any thread may read it.
#include "log_server/routes.h"

namespace kavrel::log_server {
namespace {

constexpr std::string_view SCRIPT = R"script('use strict';
(() => {
const $ = (id) => document.getElementById(id);
const text = (v) => (v === null || v === undefined ? '' : String(v));
const problem = (r) => text(r.data && r.data.message) || ('HTTP ' + r.status);
const SVG = 'http://www.w3.org/2000/svg';
function el(name, attributes, parent) {
  const node = document.createElementNS(SVG, name);
  for (const k in attributes) node.setAttribute(k, attributes[k]);
  if (parent) parent.appendChild(node);
  return node;
}
function html(name, className, content, parent) {
  const node = document.createElement(name);
  if (className) node.className = className;
  if (content !== undefined) node.textContent = content;
  if (parent) parent.appendChild(node);
  return node;
}
const day = (d) => { d = text(d); return d.length === 8 ? d.slice(0, 4) + '-' + d.slice(4, 6) + '-' + d.slice(6) : d; };
const hhmm = (t) => { t = text(t); return t.length >= 4 ? t.slice(0, 2) + ':' + t.slice(2, 4) : t; };
const qsoText = (q) => text(q.call) + ' ' + day(q.qsoDate) + ' ' + hhmm(q.timeOn) + ' UTC ' + text(q.satName);

// Maidenhead: a four-character grid as its 2 x 1 degree rectangle in the equirectangular
// world (x = longitude + 180, y = 90 - latitude); null for anything else.
function gridBox(g) {
  g = text(g).toUpperCase();
  if (!/^[A-R]{2}[0-9]{2}$/.test(g)) return null;
  const lon = (g.charCodeAt(0) - 65) * 20 + Number(g[2]) * 2;
  const lat = (g.charCodeAt(1) - 65) * 10 + Number(g[3]);
  return { x: lon, y: 180 - lat - 1, w: 2, h: 1 };
}

let maps = null;        // /satmaps.json, fetched once
let award = null;       // the last /sataward
let awardBody = '';     // its text, to see whether a refresh brought anything new
let homeGrid = '';      // from /satstation
let zoom = 'world';     // the grid map's view: 'world' or 'home'

async function loadMaps() {
  if (maps) return maps;
  const r = await api('GET', '/satmaps.json');
  if (r.status === 200 && r.data && r.data.world) maps = r.data;
  return maps;
}

function worldMap(box, label) {
  const svg = el('svg', { viewBox: box.join(' '), role: 'img', 'aria-label': label, preserveAspectRatio: 'xMidYMid meet' });
  el('rect', { x: 0, y: 0, width: 360, height: 180, class: 'sea' }, svg);
  if (maps && maps.world) {
    el('path', { d: text(maps.world.d), class: 'land' }, svg);
    if (maps.world.borders) el('path', { d: text(maps.world.borders), class: 'borders' }, svg);
  }
  return svg;
}

function drawBars(a) {
  const bars = $('award-bars');
  bars.replaceChildren();
  for (const p of a.progress || []) {
    const row = html('div', 'award-bar', undefined, bars);
    row.dataset.award = text(p.award);
    html('span', 'award-name', text(p.award), row);
    const track = html('span', 'award-track', undefined, row);
    const fill = html('span', 'award-fill', undefined, track);
    fill.style.width = Math.min(100, 100 * Number(p.count) / Math.max(1, Number(p.target))) + '%';
    const reached = Number(p.count) >= Number(p.target);
    html('span', 'award-figure', text(p.count) + ' / ' + text(p.target) +
      (reached ? (Number(p.next) > Number(p.target) ? ' · next ' + text(p.next) : ' · complete') : ''), row);
  }
}

function drawGridMap(a) {
  const holder = $('award-grid-map');
  let box = [0, 0, 360, 180];
  const home = gridBox(text(homeGrid).slice(0, 4));
  if (zoom === 'home' && home) {
    // The home grid's field: 20 x 10 degrees.
    box = [Math.floor(home.x / 20) * 20, Math.floor(home.y / 10) * 10, 20, 10];
  }
  const svg = worldMap(box, 'Grid map');
  // Field lines every 20 x 10 degrees; square lines in the zoomed field.
  let lines = '';
  for (let x = 20; x < 360; x += 20) lines += 'M' + x + ' 0V180';
  for (let y = 10; y < 180; y += 10) lines += 'M0 ' + y + 'H360';
  if (zoom === 'home' && home) {
    for (let x = box[0]; x <= box[0] + 20; x += 2) lines += 'M' + x + ' ' + box[1] + 'V' + (box[1] + 10);
    for (let y = box[1]; y <= box[1] + 10; y += 1) lines += 'M' + box[0] + ' ' + y + 'H' + (box[0] + 20);
  }
  el('path', { d: lines, class: 'fields' }, svg);
  for (const g of a.vucc.worked || []) {
    const b = gridBox(g.grid);
    if (!b) continue;
    const r = el('rect', { x: b.x, y: b.y, width: b.w, height: b.h, 'data-grid': text(g.grid),
      'data-state': g.confirmed ? 'confirmed' : 'worked' }, svg);
    el('title', {}, r).textContent = text(g.grid) + (g.confirmed ? ' confirmed' : ' worked') + ' (' + text(g.qsos) + ' QSO(s))';
  }
  // One listener for every square: picking one lists its QSOs.
  svg.addEventListener('click', (ev) => {
    const square = ev.target.closest('rect[data-grid]');
    if (square) pickGrid(square.dataset.grid);
  });
  if (zoom === 'home' && home) {
    for (let x = 0; x < 20; x += 2) {
      for (let y = 0; y < 10; ++y) {
        const lon = box[0] + x, lat = 180 - box[1] - y - 1;
        const name = String.fromCharCode(65 + Math.floor(lon / 20)) + String.fromCharCode(65 + Math.floor(lat / 10)) +
          (lon % 20) / 2 + (lat % 10);
        const t = el('text', { x: box[0] + x + 1, y: box[1] + y + 0.62, class: 'grid-name' }, svg);
        t.textContent = name;
      }
    }
  }
  if (home) el('rect', { x: home.x, y: home.y, width: 2, height: 1, class: 'home' }, svg);
  holder.replaceChildren(svg);
}

async function pickGrid(grid) {
  $('award-grid-picked').textContent = grid + ': reading…';
  const list = $('award-grid-qsos');
  list.replaceChildren();
  const r = await api('GET', '/satgrid?grid=' + encodeURIComponent(grid));
  if (r.status !== 200) { $('award-grid-picked').textContent = grid + ': ' + problem(r); return; }
  $('award-grid-picked').textContent = grid + ': ' + text(r.data.count) + ' QSO(s)';
  for (const q of r.data.qsos) {
    const li = html('li', q.confirmed ? 'confirmed' : 'worked', qsoText(q) + ' ' + text(q.mode) + (q.confirmed ? ' · confirmed' : ''), list);
    li.dataset.call = text(q.call);
  }
}

function drawWasMap(a) {
  const holder = $('award-was-map');
  if (!maps || !maps.states) { holder.replaceChildren(html('p', 'note', 'No map data')); return; }
  const confirmed = new Set(a.was.states), worked = new Set(a.was.worked || []);
  const svg = el('svg', { viewBox: '0 0 ' + text(maps.states.width) + ' ' + text(maps.states.height), role: 'img', 'aria-label': 'WAS map' });
  for (const s of maps.states.states) {
    const code = text(s.code);
    const state = code === 'DC' ? 'apart' : confirmed.has(code) ? 'confirmed' : worked.has(code) ? 'worked' : 'needed';
    const p = el('path', { d: text(s.d), 'data-state-code': code, 'data-state': state }, svg);
    el('title', {}, p).textContent = text(s.name) + ' (' + code + '): ' + state;
  }
  holder.replaceChildren(svg);
}

function drawDxccMap(a) {
  const svg = worldMap([0, 0, 360, 180], 'DXCC map');
  for (const e of a.dxcc.entities) {
    if (typeof e.lat !== 'number' || typeof e.lon !== 'number') continue;
    const c = el('circle', { cx: e.lon + 180, cy: 90 - e.lat, r: 1.6, 'data-dxcc': text(e.dxcc),
      'data-state': e.confirmed ? 'confirmed' : 'worked' }, svg);
    el('title', {}, c).textContent = text(e.dxcc) + ' ' + text(e.name) + (e.confirmed ? ' confirmed' : ' worked');
  }
  $('award-dxcc-map').replaceChildren(svg);
}

function drawLists(a) {
  const needed = a.was.needed || [];
  $('award-needed-count').textContent = text(needed.length);
  const list = $('award-needed');
  list.replaceChildren();
  for (const s of needed) html('span', 'state-code', text(s), list).dataset.state = text(s);
  const chase = $('award-chase');
  chase.replaceChildren();
  const item = (what, kind, key, q) => {
    const li = html('li', 'chase-' + kind, undefined, chase);
    li.dataset[kind] = key;
    html('b', '', what, li);
    li.appendChild(document.createTextNode(' '));
    html('span', 'nowrap', text(q.call), li);
    li.appendChild(document.createTextNode(' '));
    html('span', 'nowrap', day(q.qsoDate) + ' ' + hhmm(q.timeOn) + ' UTC', li);
    li.appendChild(document.createTextNode(' '));
    html('span', 'nowrap', text(q.satName), li);
  };
  for (const e of a.chase.entities) item(text(e.dxcc) + ' ' + text(e.name), 'entity', text(e.dxcc), e);
  for (const g of a.chase.grids) item(text(g.grid), 'grid', text(g.grid), g);
  $('award-chase-count').textContent = text(a.chase.entities.length + a.chase.grids.length);
}

// The counts and lists of codes, as they were before the maps.
function drawCounts(a) {
  $('award-dxcc-confirmed').textContent = text(a.dxcc.confirmed);
  $('award-dxcc-worked').textContent = text(a.dxcc.worked);
  $('award-vucc-count').textContent = text(a.vucc.confirmed);
  $('award-was-count').textContent = text(a.was.confirmed);
  $('award-entities').textContent = a.dxcc.entities
    .map((e) => text(e.dxcc) + ' ' + text(e.name) + (e.confirmed ? ' (confirmed)' : ' (worked)')).join(', ');
  $('award-deleted').textContent = (a.dxcc.deleted ? a.dxcc.deleted.entities : [])
    .map((e) => text(e.dxcc) + ' ' + text(e.name) + (e.confirmed ? ' (confirmed)' : ' (worked)')).join(', ');
  $('award-grids').textContent = a.vucc.grids.map(text).join(' ');
  $('award-vucc-away').textContent = a.vucc.fromAway
    ? text(a.vucc.fromAway) + ' confirmed QSO(s) made from beyond 100 km of the home grid are not counted here' : '';
  const rover = a.rover || { qsos: 0, grids: [] };
  $('award-rover').textContent = rover.qsos
    ? rover.grids.map((g) => text(g.grid) + ' (' + text(g.qsos) + ')').join(' ') + ' - ' + text(rover.qsos) + ' QSO(s)'
    : 'none';
  $('award-states').textContent = a.was.states.map(text).join(' ');
  $('award-was-dc').textContent = a.was.dcConfirmed ? 'DC confirmed: the District of Columbia is not one of the 50 states' : '';
}

function draw() {
  if (!award) return;
  drawCounts(award);
  drawBars(award);
  drawLists(award);
  drawGridMap(award);
  drawWasMap(award);
  drawDxccMap(award);
  $('awards').dataset.drawn = String(Number($('awards').dataset.drawn || 0) + 1);
}

// LoTW confirmations and the award progress.
async function loadAward() {
  const [r, place] = await Promise.all([api('GET', '/sataward'), homeGrid ? null : api('GET', '/satstation'), loadMaps()]);
  if (place && place.status === 200) homeGrid = text(place.data.homeGrid);
  if (r.status !== 200) { say('lotw-message', problem(r), 'error'); return; }
  // The 30-second refresh redraws the maps (thousands of shapes) only when the progress changed.
  const body = JSON.stringify(r.data);
  if (award && body === awardBody) return;
  award = r.data;
  awardBody = body;
  draw();
}

// The last LoTW sync's time (UTC) and outcome, red unless it stored; returns its time ('' before the first).
async function loadLastSync() {
  const r = await api('GET', '/satconfirmations?limit=1');
  const s = r.status === 200 ? r.data.lastSync : null;
  if (!s) return '';
  const at = text(s.at).replace('T', ' ').replace('Z', ' UTC');
  say('lotw-last-sync', 'Last LoTW sync ' + at + ': ' + text(s.message), s.outcome === 'ok' ? 'ok' : 'error');
  return text(s.at);
}

async function syncLotw() {
  const before = await loadLastSync();
  const r = await api('POST', '/satconfirmations/sync', {});
  if (r.status === 202) {
    say('lotw-message', 'LoTW sync started', 'ok');
    // The sync runs in the server's background: ask every 2 s until it has ended (at most 10 minutes).
    for (let i = 0; i < 300; ++i) {
      await new Promise((done) => setTimeout(done, 2000));
      if (await loadLastSync() !== before) break;
    }
    say('lotw-message', '');
    // The page's refresh shows the QSOs' new states and reads the awards again.
    $('refresh').click();
  } else {
    say('lotw-message', problem(r), 'error');
  }
}

for (const b of document.querySelectorAll('#awards button[data-zoom]')) {
  b.addEventListener('click', () => {
    zoom = b.dataset.zoom;
    for (const o of document.querySelectorAll('#awards button[data-zoom]')) o.setAttribute('aria-pressed', String(o === b));
    if (award) drawGridMap(award);
  });
}
$('lotw-sync').addEventListener('click', syncLotw);
$('refresh').addEventListener('click', loadAward);
setInterval(() => { if (!document.hidden) loadAward(); }, 30000);
loadAward();
setInterval(() => { if (!document.hidden) loadLastSync(); }, 30000);
loadLastSync();
})();
)script";

}  // namespace

std::string_view awards_script_js() { return SCRIPT; }

}  // namespace kavrel::log_server
