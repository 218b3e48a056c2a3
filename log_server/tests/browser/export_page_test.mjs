// Browser test of the logbook page's Export section: runs the real log server (port 5000) from a
// temporary directory on a monthly log of two QSOs, drives Debian's headless Chromium through its
// DevTools pipe, and checks that the download link follows the filters, that a paper QSL card
// marked by call, date and time (and then by row id) reaches the export, and that the section's
// script runs beside logbook.js without errors. Keeps a screenshot in the artefact directory.
// Usage: node export_page_test.mjs <Kavrel_Log_Server> <artefact dir>. Exit status 0 on success.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const [serverBinary, artefactDir] = process.argv.slice(2);
if (!serverBinary || !artefactDir) {
  console.error('usage: export_page_test.mjs <Kavrel_Log_Server> <artefact dir>');
  process.exit(2);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const cleanups = [];
function step(message) { console.log('[export page test] ' + message); }

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavrel_export_page_'));
  cleanups.push(() => fs.rmSync(dir, { recursive: true, force: true }));
  const logDir = path.join(dir, 'Logs');
  fs.mkdirSync(logDir);
  const field = (name, value) => '<' + name + ':' + value.length + '>' + value + ' ';
  const record = (call, date, time, sat) => field('CALL', call) + field('QSO_DATE', date) + field('TIME_ON', time) +
    field('MODE', 'FM') + field('BAND', '70cm') + field('FREQ', '435.250') + field('PROP_MODE', 'SAT') +
    field('SAT_NAME', sat) + '<EOR>\n';
  fs.writeFileSync(path.join(logDir, 'SAT_real_time_log_2025_01.adi'),
    record('W1AW', '20250110', '120000', 'AO-91') + record('K1ABC', '20250111', '130500', 'SO-50'));
  fs.copyFileSync(serverBinary, path.join(dir, 'Kavrel_Log_Server'));
  fs.chmodSync(path.join(dir, 'Kavrel_Log_Server'), 0o755);
  fs.writeFileSync(path.join(dir, 'settings.ini'),
    '[Logging]\nLOG_DIR = ' + logDir + '\nSTATION_CALLSIGN = JA1KVR\nMY_GRIDSQUARE = PM95\n');
  const server = spawn(path.join(dir, 'Kavrel_Log_Server'), [], { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
  let serverOut = '';
  server.stdout.on('data', (d) => { serverOut += d; });
  server.stderr.on('data', (d) => { serverOut += d; });
  cleanups.push(() => server.kill('SIGKILL'));
  const health = () => new Promise((resolve) => {
    http.get('http://127.0.0.1:5000/health', (res) => { res.resume(); resolve(res.statusCode); }).on('error', () => resolve(0));
  });
  // Serving once this server says so (not another one on the port) and /health answers.
  for (let i = 0; !serverOut.includes('Press Ctrl+C to stop.') || (await health()) !== 200; ++i) {
    if (i > 150 || server.exitCode !== null) throw new Error('the server did not start:\n' + serverOut);
    await sleep(200);
  }
  step('server serving');

  // Chromium over the DevTools pipe (fd 3: commands in, fd 4: replies and events out).
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kavrel_chromium_'));
  cleanups.push(() => fs.rmSync(profile, { recursive: true, force: true }));
  const chromium = spawn('chromium', ['--headless=new', '--remote-debugging-pipe', '--no-sandbox', '--disable-gpu',
    '--no-first-run', '--disable-extensions', '--no-proxy-server', '--user-data-dir=' + profile, 'about:blank'],
  { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  cleanups.unshift(() => chromium.kill('SIGKILL'));
  let nextId = 1;
  const pending = new Map();
  const pageErrors = [];
  let buffered = Buffer.alloc(0);
  chromium.stdio[4].on('data', (chunk) => {
    buffered = Buffer.concat([buffered, chunk]);
    for (let end; (end = buffered.indexOf(0)) >= 0; buffered = buffered.subarray(end + 1)) {
      const message = JSON.parse(buffered.subarray(0, end).toString('utf8'));
      if (message.id && pending.has(message.id)) {
        const { resolve, reject } = pending.get(message.id);
        pending.delete(message.id);
        if (message.error) reject(new Error(JSON.stringify(message.error))); else resolve(message.result);
      } else if (message.method === 'Runtime.exceptionThrown') {
        pageErrors.push(JSON.stringify(message.params.exceptionDetails));
      }
    }
  });
  let sessionId;
  const send = (method, params = {}) => {
    const id = nextId++;
    chromium.stdio[3].write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + '\0');
    return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
  };
  const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
  ({ sessionId } = await send('Target.attachToTarget', { targetId, flatten: true }));
  await send('Runtime.enable');
  await send('Page.enable');
  await send('Page.navigate', { url: 'http://127.0.0.1:5000/' });
  const evaluate = async (expression) => {
    const r = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails) throw new Error('page: ' + JSON.stringify(r.exceptionDetails));
    return r.result.value;
  };
  const waitFor = async (what, expression) => {
    for (let i = 0; i < 100; ++i) {
      if (await evaluate(expression)) return;
      await sleep(100);
    }
    throw new Error('timed out waiting for ' + what);
  };
  const type = (id, value) => evaluate(`(() => { const e = document.getElementById('${id}'); e.value = ${JSON.stringify(value)};
    e.dispatchEvent(new Event('input', { bubbles: true })); })()`);
  const link = () => evaluate(`document.getElementById('export-link').getAttribute('href')`);
  const exported = () => evaluate(`fetch(document.getElementById('export-link').href).then((r) => r.text())`);

  await waitFor('the page', `document.readyState === 'complete' && document.getElementById('export-link') !== null`);
  if ((await link()) !== '/satexport.adi') throw new Error('the link without filters: ' + await link());
  await type('export-since', '2025-01-11');
  await type('export-satellite', 'so-50');
  if ((await link()) !== '/satexport.adi?since=2025-01-11&satellite=so-50') throw new Error('the link: ' + await link());
  const filtered = await exported();
  if (!filtered.includes('<CALL:5>K1ABC') || filtered.includes('<CALL:4>W1AW')) throw new Error('filtered export:\n' + filtered);
  await type('export-after', '1');
  if ((await link()) !== '/satexport.adi?since=id%3A1&satellite=so-50') throw new Error('the link by row id: ' + await link());
  step('the link follows the filters');

  for (const [id, value] of [['paper-call', 'w1aw'], ['paper-date', '2025-01-10'], ['paper-time', '1200'],
    ['paper-received-date', '2025-03-01']]) await type(id, value);
  await evaluate(`document.getElementById('paper-mark').click()`);
  await waitFor('the mark answered', `document.getElementById('export-message').textContent !== ''`);
  const said = await evaluate(`document.getElementById('export-message').textContent`);
  if (said !== 'QSO 1: paper QSL received 20250301') throw new Error('the mark said: ' + said);
  await type('paper-id', '2');
  await evaluate(`document.getElementById('paper-unmark').click()`);
  await waitFor('the unmark answered', `document.getElementById('export-message').textContent.startsWith('QSO 2')`);
  for (const id of ['export-since', 'export-after', 'export-satellite']) await type(id, '');
  const all = await exported();
  if (!/<CALL:4>W1AW [^\n]*<QSL_RCVD:1>Y <QSLRDATE:8>20250301 /.test(all) || !/<CALL:5>K1ABC [^\n]*<QSL_RCVD:1>N /.test(all)) {
    throw new Error('the export after the marks:\n' + all);
  }
  step('paper QSL marks reach the export');

  fs.mkdirSync(artefactDir, { recursive: true });
  await evaluate(`document.getElementById('export').scrollIntoView()`);
  const shot = await send('Page.captureScreenshot', { format: 'png' });
  fs.writeFileSync(path.join(artefactDir, 'export_section.png'), Buffer.from(shot.data, 'base64'));
  if (pageErrors.length) throw new Error('page errors: ' + pageErrors.join('\n'));
  step('passed');
}

let failed = false;
try {
  await main();
} catch (e) {
  failed = true;
  console.error('[export page test] FAILED: ' + (e && e.stack || e));
}
for (const c of cleanups) { try { c(); } catch (e) { /* cleaning up */ } }
process.exit(failed ? 1 : 0);
