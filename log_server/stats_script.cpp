// The statistics section's script, served at GET /logbook-stats.js: reads /satstats and draws, for
// each statistic, a table and a small bar chart (inline SVG built element by element, so the
// page's script-src 'self' holds). It uses only api() of logbook.js; its own names stay inside
// one function. Text from the logbook is always set with textContent. A constant; any thread.
#include "log_server/routes.h"

namespace kavrel::log_server {
namespace {

constexpr std::string_view SCRIPT = R"script('use strict';
(() => {
  const SVG = 'http://www.w3.org/2000/svg';
  const el = (id) => document.getElementById(id);
  const BAR_ROWS = 24;  // bars drawn per chart (the table lists every row)

  function svg(name, attributes) {
    const node = document.createElementNS(SVG, name);
    for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, String(value));
    return node;
  }

  // Horizontal bars, one per row: its label, its bar (as long as its share of the largest) and
  // its count.
  function chart(rows) {
    const shown = rows.slice(0, BAR_ROWS);
    const height = 14;
    const max = Math.max(1, ...shown.map((r) => r.value));
    const root = svg('svg', { viewBox: '0 0 300 ' + Math.max(height, shown.length * height),
                              role: 'img', 'aria-hidden': 'true' });
    shown.forEach((r, i) => {
      const y = i * height;
      const label = svg('text', { x: 0, y: y + 10 });
      label.textContent = r.label.length > 16 ? r.label.slice(0, 15) + '\u2026' : r.label;
      root.appendChild(label);
      const bar = svg('rect', { x: 95, y: y + 2, height: height - 4, width: Math.max(1, Math.round(170 * r.value / max)) });
      bar.dataset.key = r.label;
      root.appendChild(bar);
      const count = svg('text', { x: 95 + Math.round(170 * r.value / max) + 3, y: y + 10 });
      count.textContent = String(r.value);
      root.appendChild(count);
    });
    return root;
  }

  function table(heads, rows) {
    const t = document.createElement('table');
    const head = t.createTHead().insertRow();
    for (const h of heads) {
      const th = document.createElement('th');
      th.textContent = h;
      head.appendChild(th);
    }
    const body = t.createTBody();
    for (const r of rows) {
      const tr = body.insertRow();
      tr.dataset.key = r.label;
      const name = tr.insertCell();
      name.textContent = r.label;
      const n = tr.insertCell();
      n.className = 'n';
      n.textContent = String(r.value);
    }
    return t;
  }

  // One statistic: its heading kept, its chart and table replaced.
  function show(id, heads, rows, chartRows) {
    const box = el(id);
    const heading = box.querySelector('h3');
    box.replaceChildren(heading);
    if (!rows.length) {
      const none = document.createElement('p');
      none.className = 'note';
      none.textContent = 'None yet';
      box.appendChild(none);
      return;
    }
    box.appendChild(chart(chartRows || rows));
    const scroll = document.createElement('div');
    scroll.className = 'scroll';
    scroll.appendChild(table(heads, rows));
    box.appendChild(scroll);
  }

  const name = (v) => (v === null || v === undefined || v === '' ? '(none)' : String(v));

  async function loadStats() {
    const r = await api('GET', '/satstats');
    if (r.status !== 200) {
      el('stats-message').textContent = (r.data && r.data.message) || ('HTTP ' + r.status);
      el('stats-message').className = 'message error';
      return;
    }
    el('stats-message').textContent = '';
    const d = r.data;
    el('stats-total').textContent = String(d.qsos) + ' QSOs';
    el('stats-distinct-calls').textContent = String(d.distinctCalls);
    show('stats-satellites', ['Satellite', 'QSOs'], d.satellites.map((s) => ({ label: name(s.satellite), value: s.qsos })));
    show('stats-modes', ['Mode', 'QSOs'],
         d.modes.map((m) => ({ label: name(m.mode) + (m.submode ? ' (' + m.submode + ')' : ''), value: m.qsos })));
    const months = d.months.map((m) => ({ label: m.month, value: m.qsos }));
    // The table oldest first; the chart the newest months.
    show('stats-months', ['Month', 'QSOs'], months, months.slice(-BAR_ROWS));
    show('stats-calls', ['Call', 'QSOs'], d.calls.map((c) => ({ label: c.call, value: c.qsos })));
    show('stats-grids', ['Satellite', 'Grids'], d.grids.map((g) => ({ label: name(g.satellite), value: g.grids })));
  }

  el('stats-refresh').addEventListener('click', loadStats);
  loadStats();
})();
)script";

}  // namespace

std::string_view logbook_stats_script_js() { return SCRIPT; }

}  // namespace kavrel::log_server
