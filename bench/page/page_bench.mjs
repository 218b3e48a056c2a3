// The logbook page at size, in Debian's headless Chromium over its DevTools pipe, against a log
// server already serving a large logbook on 127.0.0.1:5000: an all-empty search's time from
// submit to its first rows drawn, and how long the page's main thread was held meanwhile (the
// longest gap of a 5 ms heartbeat, from submit to 1 s after the rows); then /satlog latency with
// the new marks read at store, each post a QSO of its own (half new calls, half calls the logbook
// holds). Prints the figures with the load average; asserts nothing.
// Usage: node page_bench.mjs <logbook file> [searches] [posts]
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const [db, searchesArg, postsArg] = process.argv.slice(2);
const searches = Number(searchesArg || 7), posts = Number(postsArg || 200);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const load = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const median = (v) => { const s = [...v].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const pct = (v, p) => { const s = [...v].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * p))]; };

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kavrel_bench_chromium_'));
const chromium = spawn('chromium', ['--headless=new', '--remote-debugging-pipe', '--no-sandbox', '--disable-gpu',
  '--no-first-run', '--disable-extensions', '--no-proxy-server', '--user-data-dir=' + profile, 'about:blank'],
  { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
let nextId = 1, buffered = Buffer.alloc(0);
const pending = new Map();
chromium.stdio[4].on('data', (chunk) => {
  buffered = Buffer.concat([buffered, chunk]);
  for (let end; (end = buffered.indexOf(0)) >= 0; buffered = buffered.subarray(end + 1)) {
    const m = JSON.parse(buffered.subarray(0, end).toString('utf8'));
    if (m.id && pending.has(m.id)) {
      const { resolve, reject } = pending.get(m.id);
      pending.delete(m.id);
      if (m.error) reject(new Error(JSON.stringify(m.error))); else resolve(m.result);
    }
  }
});
function send(method, params = {}, sessionId) {
  const id = nextId++;
  chromium.stdio[3].write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + '\0');
  return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
}

function post(p, body) {
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    const req = http.request('http://127.0.0.1:5000' + p, { method: 'POST', headers: { 'Content-Type': 'application/json' } }, (res) => {
      let text = '';
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, ms: Number(process.hrtime.bigint() - t0) / 1e6, data: JSON.parse(text) }));
    });
    req.on('error', reject);
    req.end(JSON.stringify(body));
  });
}

try {
  const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
  await send('Page.enable', {}, sessionId);
  await send('Emulation.setDeviceMetricsOverride', { width: 1200, height: 800, deviceScaleFactor: 1, mobile: false }, sessionId);
  const evaluate = async (expression) => {
    const r = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true }, sessionId);
    if (r.exceptionDetails) throw new Error('page: ' + JSON.stringify(r.exceptionDetails));
    return r.result.value;
  };
  const t0 = Date.now();
  await send('Page.navigate', { url: 'http://127.0.0.1:5000/' }, sessionId);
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
    const r = await post('/satlog', { call, mode: 'FM', satellite: 'SO-50', uplinkHz: 145850000, downlinkHz: 436795000 });
    if (r.status !== 200) throw new Error('/satlog answered ' + r.status + ' ' + JSON.stringify(r.data));
    times.push(r.ms);
    for (const k in newOnes) if (r.data.new && r.data.new[k]) newOnes[k] += 1;
  }
  console.log(`/satlog, ${posts} posts one at a time (new call ${newOnes.call}, new on satellite ${newOnes.onSatellite}, new DXCC ${newOnes.dxcc}): ` +
    `p50 ${median(times).toFixed(1)} ms, p99 ${pct(times, 0.99).toFixed(1)} ms, max ${Math.max(...times).toFixed(1)} ms; load average ${load()}`);
} finally {
  try { await Promise.race([send('Browser.close'), sleep(2000)]); } catch (e) { /* gone */ }
  chromium.kill('SIGKILL');
  fs.rmSync(profile, { recursive: true, force: true });
}
