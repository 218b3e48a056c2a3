// The logbook page at size, in Debian's headless Chromium over its DevTools pipe, against a log
// server already serving a large logbook on 127.0.0.1:5000: an all-empty search's time from
// submit to its first rows drawn, and how long the page's main thread was held meanwhile (the
// longest gap of a 5 ms heartbeat, from submit to 1 s after the rows); then /satlog latency with
// the new marks read at store, each post a QSO of its own (half new calls, half calls the logbook
// holds). Prints the figures with the load average; asserts nothing.
// Usage: node page_bench.mjs <logbook file> [searches] [posts]
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { finish, httpPost, openPage, sleep, startChromium } from '../../log_server/tests/browser/browser_harness.mjs';

const [db, searchesArg, postsArg] = process.argv.slice(2);
const searches = Number(searchesArg || 7), posts = Number(postsArg || 200);
const load = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const median = (v) => { const s = [...v].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const pct = (v, p) => { const s = [...v].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * p))]; };

try {
  const page = await openPage(startChromium(), { runtime: false, metrics: { width: 1200, height: 800 } });
  const { evaluate } = page;
  const t0 = Date.now();
  await page.navigate('http://127.0.0.1:5000/');
  for (;;) {
    let shown = false;
    try { shown = await evaluate(`document.getElementById('count').textContent !== ''`); } catch (e) { shown = false; }
    if (shown) break;
    if (Date.now() - t0 > 120000) throw new Error('the page showed no count in 120 s');
    await sleep(20);
  }
  console.log(`page load to the recent list's count shown: ${Date.now() - t0} ms (polled every 20 ms)`);

  const firsts = [], gaps = [], replies = [];
  let count = '';
  for (let i = 0; i < searches; ++i) {
    const r = await evaluate(`(async () => {
      document.getElementById('search').open = true;
      for (const id of ['date', 'time', 'call', 'satellite', 'mode', 'band', 'tx', 'rx', 'country']) document.getElementById('s-' + id).value = '';
      const body = document.querySelector('#qsos tbody');
      body.replaceChildren();
      document.getElementById('list-title').textContent = '';
      let maxGap = 0, last = performance.now();
      const beat = setInterval(() => { const n = performance.now(); maxGap = Math.max(maxGap, n - last); last = n; }, 5);
      const start = performance.now();
      document.getElementById('search-form').requestSubmit();
      await new Promise((done) => { const o = new MutationObserver(() => {
        if (body.rows.length && document.getElementById('list-title').textContent.startsWith('Search results')) { o.disconnect(); done(); } });
        o.observe(body, { childList: true }); });
      // drawn: the frame after the rows went in
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const drawn = performance.now() - start;
      await new Promise((r) => setTimeout(r, 1000));
      clearInterval(beat);
      // the server's page alone, fetched and parsed
      const f0 = performance.now();
      await (await fetch('/satsearch', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"limit": 100}' })).json();
      return { drawn, maxGap, reply: performance.now() - f0, rows: body.rows.length, title: document.getElementById('list-title').textContent };
    })()`);
    firsts.push(r.drawn); gaps.push(r.maxGap); replies.push(r.reply); count = r.title + ', ' + r.rows + ' rows drawn';
  }
  console.log(`all-empty search (${count}), ${searches} runs: submit to first rows drawn median ${median(firsts).toFixed(0)} ms, ` +
    `max ${Math.max(...firsts).toFixed(0)} ms; longest main-thread gap median ${median(gaps).toFixed(0)} ms, max ${Math.max(...gaps).toFixed(0)} ms; ` +
    `/satsearch page of 100 fetched and parsed median ${median(replies).toFixed(0)} ms; load average ${load()}`);

  // /satlog: calls the logbook holds (drawn from it) and new ones, in turns.
  const held = spawnSync('sqlite3', [db, `SELECT call FROM qso_log GROUP BY call ORDER BY random() LIMIT ${Math.ceil(posts / 2)}`],
    { encoding: 'utf8' }).stdout.trim().split('\n');
  const times = [], newOnes = { call: 0, onSatellite: 0, dxcc: 0 };
  for (let i = 0; i < posts; ++i) {
    const call = i % 2 ? held[(i - 1) / 2] : 'Q9' + String.fromCharCode(65 + (i % 26)) + i;
    const r = await httpPost('/satlog', { call, mode: 'FM', satellite: 'SO-50', uplinkHz: 145850000, downlinkHz: 436795000 });
    if (r.status !== 200) throw new Error('/satlog answered ' + r.status + ' ' + JSON.stringify(r.data));
    times.push(r.ms);
    for (const k in newOnes) if (r.data.new && r.data.new[k]) newOnes[k] += 1;
  }
  console.log(`/satlog, ${posts} posts one at a time (new call ${newOnes.call}, new on satellite ${newOnes.onSatellite}, new DXCC ${newOnes.dxcc}): ` +
    `p50 ${median(times).toFixed(1)} ms, p99 ${pct(times, 0.99).toFixed(1)} ms, max ${Math.max(...times).toFixed(1)} ms; load average ${load()}`);
} finally {
  await finish();
}
