// Browser test of the logbook page's statistics section: runs the real log server (port 5000)
// from a temporary directory whose monthly logs hold a small logbook, drives Debian's headless
// Chromium through its DevTools protocol over a pipe, and checks that each statistic's table
// holds exactly the rows and counts of GET /satstats, that each chart has a bar per row (at most
// 24), and that the page raised no error. Keeps a screenshot in the artefact directory.
// Usage: node stats_page_test.mjs <Kavrel_Log_Server> <artefact dir>. Exit status 0 on success.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const [serverBinary, artefactDir] = process.argv.slice(2);
if (!serverBinary || !artefactDir) {
  console.error('usage: stats_page_test.mjs <Kavrel_Log_Server> <artefact dir>');
  process.exit(2);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const cleanups = [];
function step(message) { console.log('[stats browser test] ' + message); }

// --- the server's directory: program, settings.ini, a log directory with two monthly logs ---
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavrel_stats_browser_'));
cleanups.push(() => fs.rmSync(dir, { recursive: true, force: true }));
const logDir = path.join(dir, 'Logs');
fs.mkdirSync(logDir);
fs.copyFileSync(serverBinary, path.join(dir, 'Kavrel_Log_Server'));
fs.chmodSync(path.join(dir, 'Kavrel_Log_Server'), 0o755);
fs.writeFileSync(path.join(dir, 'settings.ini'),
  '[Logging]\nLOG_DIR = ' + logDir + '\nSTATION_CALLSIGN = JA1KVR\nMY_GRIDSQUARE = PM95\n');
const f = (name, value) => '<' + name + ':' + value.length + '>' + value + ' ';
const record = (call, date, time, mode, sat, grid = '', submode = '') =>
  f('CALL', call) + f('QSO_DATE', date) + f('TIME_ON', time) + f('MODE', mode) + (submode ? f('SUBMODE', submode) : '') +
  f('BAND', '2m') + f('PROP_MODE', 'SAT') + f('SAT_NAME', sat) + (grid ? f('GRIDSQUARE', grid) : '') + '<EOR>\n';
fs.writeFileSync(path.join(logDir, 'SAT_real_time_log_2024_05.adi'),
  record('W1AW', '20240501', '093000', 'FM', 'SO-50', 'FN31pr') +
  record('W1AW', '20240502', '100000', 'USB', 'RS-44', 'FN31') +
  record('K1ABC', '20240510', '110000', 'SSB', 'RS-44', 'FN42', 'USB') +
  record('JA1XYZ', '20240520', '120000', 'FM', 'ARISS', 'PM95'));
fs.writeFileSync(path.join(logDir, 'SAT_real_time_log_2024_06.adi'),
  record('K1ABC', '20240601', '120000', 'MFSK', 'RS-44', '', 'FT4') +
  record('VK2ABC', '20240602', '130000', 'FM', 'SO-50', 'QF56') +
  record('W1AW', '20240603', '140000', 'CW', 'AO-7', 'FN31'));
const server = spawn(path.join(dir, 'Kavrel_Log_Server'), [], { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
let serverOut = '';
server.stdout.on('data', (d) => { serverOut += d; });
server.stderr.on('data', (d) => { serverOut += d; });
cleanups.push(() => server.kill('SIGKILL'));

async function httpGet(p) {
  return new Promise((resolve, reject) => {
    http.get('http://127.0.0.1:5000' + p, (res) => {
      let body = '';
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, body }));
    }).on('error', reject);
  });
}
for (let i = 0; ; ++i) {
  try { if ((await httpGet('/health')).status === 200) break; } catch (e) { /* not yet */ }
  if (i > 150 || server.exitCode !== null) throw new Error('the server did not start:\n' + serverOut);
  await sleep(200);
}
step('server serving');

// --- Chromium over the DevTools pipe (fd 3: commands in, fd 4: replies and events out) ---
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kavrel_chromium_'));
cleanups.push(() => fs.rmSync(profile, { recursive: true, force: true }));
const chromium = spawn('chromium', ['--headless=new', '--remote-debugging-pipe', '--no-sandbox', '--disable-gpu',
  '--no-first-run', '--disable-extensions', '--no-proxy-server', '--user-data-dir=' + profile, 'about:blank'],
  { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
cleanups.unshift(() => chromium.kill('SIGKILL'));
let chromiumErr = '';
chromium.stderr.on('data', (d) => { chromiumErr += d; });
const toBrowser = chromium.stdio[3];
const fromBrowser = chromium.stdio[4];
let nextId = 1;
const pending = new Map();
const pageErrors = [];
let buffered = Buffer.alloc(0);
fromBrowser.on('data', (chunk) => {
  buffered = Buffer.concat([buffered, chunk]);
  for (let end; (end = buffered.indexOf(0)) >= 0; buffered = buffered.subarray(end + 1)) {
    const message = JSON.parse(buffered.subarray(0, end).toString('utf8'));
    if (message.id && pending.has(message.id)) {
      const { resolve, reject } = pending.get(message.id);
      pending.delete(message.id);
      if (message.error) reject(new Error(JSON.stringify(message.error))); else resolve(message.result);
    } else if (message.method === 'Runtime.exceptionThrown') {
      pageErrors.push(JSON.stringify(message.params.exceptionDetails));
    } else if (message.method === 'Runtime.consoleAPICalled' && message.params.type === 'error') {
      pageErrors.push(JSON.stringify(message.params.args));
    }
  }
});
function send(method, params = {}, sessionId) {
  const id = nextId++;
  const message = { id, method, params };
  if (sessionId) message.sessionId = sessionId;
  toBrowser.write(JSON.stringify(message) + '\0');
  return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
}

async function run() {
  const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
  const { sessionId: session } = await send('Target.attachToTarget', { targetId, flatten: true });
  await send('Page.enable', {}, session);
  await send('Runtime.enable', {}, session);
  await send('Emulation.setDeviceMetricsOverride', { width: 1200, height: 900, deviceScaleFactor: 1, mobile: false }, session);
  await send('Page.navigate', { url: 'http://127.0.0.1:5000/' }, session);
  const evaluate = async (expression) => {
    const r = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true }, session);
    if (r.exceptionDetails) throw new Error('page: ' + JSON.stringify(r.exceptionDetails));
    return r.result.value;
  };
  const waitFor = async (what, expression, seconds = 20) => {
    const end = Date.now() + seconds * 1000;
    for (;;) {
      let value;
      try { value = await evaluate(expression); } catch (e) { value = undefined; }
      if (value) return value;
      if (Date.now() > end) throw new Error('timed out waiting for: ' + what);
      await sleep(250);
    }
  };

  const reply = await httpGet('/satstats');
  if (reply.status !== 200) throw new Error('/satstats answered ' + reply.status + ': ' + reply.body);
  const stats = JSON.parse(reply.body);
  if (stats.qsos !== 7) throw new Error('the fixture logbook holds 7 QSOs, /satstats says ' + stats.qsos);
  const name = (v) => (v === '' ? '(none)' : v);
  const expected = {
    'stats-satellites': stats.satellites.map((s) => [name(s.satellite), s.qsos]),
    'stats-modes': stats.modes.map((m) => [m.mode + (m.submode ? ' (' + m.submode + ')' : ''), m.qsos]),
    'stats-months': stats.months.map((m) => [m.month, m.qsos]),
    'stats-calls': stats.calls.map((c) => [c.call, c.qsos]),
    'stats-grids': stats.grids.map((g) => [name(g.satellite), g.grids]),
  };
  await waitFor('the statistics tables', `document.querySelectorAll('#stats table').length === 5`);
  const shown = await evaluate(`(() => {
    const out = {};
    for (const box of document.querySelectorAll('#stats .stat')) {
      out[box.id] = { rows: [...box.querySelectorAll('tbody tr')].map((tr) => [tr.cells[0].textContent, Number(tr.cells[1].textContent)]),
                      bars: box.querySelectorAll('svg rect').length };
    }
    out.total = document.getElementById('stats-total').textContent;
    out.distinct = document.getElementById('stats-distinct-calls').textContent;
    return out;
  })()`);
  for (const [id, rows] of Object.entries(expected)) {
    if (JSON.stringify(shown[id].rows) !== JSON.stringify(rows)) {
      throw new Error(id + ': the table shows ' + JSON.stringify(shown[id].rows) + ', /satstats ' + JSON.stringify(rows));
    }
    if (rows.length === 0 || shown[id].bars !== Math.min(rows.length, 24)) {
      throw new Error(id + ': ' + shown[id].bars + ' bars for ' + rows.length + ' rows');
    }
  }
  if (shown.total !== '7 QSOs' || shown.distinct !== String(stats.distinctCalls)) {
    throw new Error('totals shown: ' + shown.total + ', ' + shown.distinct + ' distinct calls');
  }
  // The grids of RS-44 (FN31, FN42) and the old USB row counted with SSB (USB).
  if (!JSON.stringify(expected['stats-grids']).includes('["RS-44",2]') ||
      !JSON.stringify(expected['stats-modes']).includes('["SSB (USB)",2]')) {
    throw new Error('unexpected statistics: ' + reply.body);
  }
  step('each table holds the rows and counts of /satstats, each chart a bar per row');
  // The section comes right after the awards section.
  const order = await evaluate(`document.getElementById('awards').nextElementSibling.id`);
  if (order !== 'stats') throw new Error('the section after the awards is ' + order);
  fs.mkdirSync(artefactDir, { recursive: true });
  await evaluate(`document.getElementById('stats').scrollIntoView(), true`);
  const { data } = await send('Page.captureScreenshot', { format: 'png', captureBeyondViewport: true }, session);
  fs.writeFileSync(path.join(artefactDir, 'stats_page.png'), Buffer.from(data, 'base64'));
  step('screenshot ' + path.join(artefactDir, 'stats_page.png'));
  if (pageErrors.length) throw new Error('page errors: ' + pageErrors.join('\n'));
}

let failed = false;
try {
  await run();
  step('PASSED');
} catch (e) {
  failed = true;
  console.error('--- server output ---\n' + serverOut);
  if (chromiumErr) console.error('--- chromium (end) ---\n' + chromiumErr.slice(-1500));
  console.error('[stats browser test] FAILED: ' + e.message);
} finally {
  try { await Promise.race([send('Browser.close'), sleep(2000)]); } catch (e) { /* gone */ }
  server.kill('SIGINT');
  await sleep(300);
  for (const c of cleanups) { try { c(); } catch (e) { /* best effort */ } }
}
process.exit(failed ? 1 : 0);
