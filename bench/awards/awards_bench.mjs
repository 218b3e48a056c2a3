// GET /sataward and the logbook page's awards section at size: a generated logbook of 200,000
// satellite QSOs (bench_search's generator, then about 5,000 grids, 340 entity codes and the 50
// states spread over them) with 50,000 LoTW confirmations, served by the real server from a
// temporary directory on port 5000 (nothing else may hold it). Prints /sataward's first answer
// (a full read), its median while nothing changed, its answer right after a QSO was posted, the
// page's first full paint with the maps in headless Chromium (from navigation to the frame after
// the awards were drawn), with a reference server the same /sataward median of that build, and
// the load average.
// Usage: node bench/awards/awards_bench.mjs <build dir> [reference Kavrel_Log_Server] [QSOs] [confirmations]
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { finish, httpGet as get, httpPost, openPage, sleep, startChromium, startServer, tempDir }
  from '../../log_server/tests/browser/browser_harness.mjs';

const [buildArg, reference, qsoArg, confirmedArg] = process.argv.slice(2);
if (!buildArg) {
  console.error('usage: awards_bench.mjs <build dir> [reference Kavrel_Log_Server] [QSOs] [confirmations]');
  process.exit(2);
}
const build = path.resolve(buildArg);
const QSOS = Number(qsoArg || 200000), CONFIRMED = Number(confirmedArg || 50000);
const median = (v) => { const s = [...v].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const ms = (v) => v.toFixed(1) + ' ms';
const loadavg = () => os.loadavg().map((v) => v.toFixed(2)).join(' ');
const work = tempDir('kavrel_awards_bench_');
const run = (cmd, args) => {
  const r = spawnSync(cmd, args, { encoding: 'utf8', maxBuffer: 1 << 26 });
  if (r.status !== 0) throw new Error(cmd + ' failed: ' + r.stderr + r.stdout);
  return r.stdout;
};

// --- the data ---
const logDir = path.join(work, 'Logs');
run(path.join(build, 'bench_search'), ['--make-logbook', logDir, String(QSOS)]);
const db = path.join(logDir, 'Sat_logbook.db');
const STATES = 'AKALARAZCACOCTDEFLGAHIIAIDILINKSKYLAMAMDMEMIMNMOMSMTNCNDNENHNJNMNVNYOHOKORPARISCSDTNTXUTVAVTWAWIWVWY';
run('sqlite3', [db, "UPDATE qso_log SET gridsquare = char(70 + abs(random()) % 10, 72 + abs(random()) % 5)" +
  " || (abs(random()) % 10) || (abs(random()) % 10)," +
  " dxcc = CASE WHEN abs(random()) % 10 = 0 THEN 291 ELSE 1 + abs(random()) % 340 END;"]);
const cty = '/usr/share/hamradio-files/cty.csv';
if (fs.existsSync(cty)) run(path.join(build, 'kavrel_dxcc_build'), [cty, path.join(logDir, 'dxcc_list.db')]);

let server = null;
const post = async (p, body) => (await httpPost(p, body)).status;
async function start(binary) {
  server = await startServer({ binary, dir: fs.mkdtempSync(path.join(work, 'run_')), seconds: 60,
    settings: '[Logging]\nSTATION_CALLSIGN = Q0TST\nMY_GRIDSQUARE = PM95\nLOG_DIR = ' + logDir + '\n' });
}
async function stop() {
  if (!server) return;
  const s = server;
  server = null;
  await s.stop();
}

async function awardTimes(label) {
  const first = await get('/sataward');
  if (first.status !== 200) throw new Error('/sataward: ' + first.status + ' ' + first.body.slice(0, 300));
  const warm = [];
  for (let i = 0; i < 21; ++i) warm.push((await get('/sataward')).ms);
  const a = JSON.parse(first.body);
  console.log(`${label}: /sataward first ${ms(first.ms)}, median of 21 after ${ms(median(warm))} (${(first.body.length / 1024).toFixed(0)} KiB;` +
    ` ${a.dxcc.worked} entities, ${a.vucc.confirmed} grids confirmed, ${(a.vucc.worked || []).length} worked, ${a.was.confirmed} states)`);
  return median(warm);
}

try {
  // The first start creates the LoTW tables; the confirmations go in beside the running server.
  await start(path.join(build, 'Kavrel_Log_Server'));
  run('sqlite3', ['-cmd', '.timeout 10000', db,
    'INSERT OR IGNORE INTO lotw_qso (call, qso_date, time_on, band, mode, sat_name, prop_mode, qsl_rcvd, qslrdate,' +
    ' gridsquare, state, dxcc, country, qso_id) SELECT call, qso_date, substr(time_on, 1, 4), band, mode, sat_name, \'SAT\',' +
    ' \'Y\', \'20250101\', gridsquare, CASE WHEN dxcc = 291 THEN substr(\'' + STATES + '\', 1 + 2 * (abs(random()) % 50), 2) ELSE \'\' END,' +
    ' dxcc, upper(country), id FROM qso_log WHERE id % ' + Math.max(1, Math.floor(QSOS / CONFIRMED)) + ' = 0 LIMIT ' + CONFIRMED + ';']);
  const counts = run('sqlite3', [db, 'SELECT (SELECT count(*) FROM qso_log), (SELECT count(*) FROM lotw_qso);']).trim();
  console.log(`logbook: ${counts.replace('|', ' QSOs, ')} LoTW confirmations; load average ${loadavg()}`);
  const ours = await awardTimes('this build');
  // A QSO just posted shows at the next call, which reads the logbook again.
  const after = [];
  for (let i = 0; i < 5; ++i) {
    const status = await post('/satlog', { call: 'Q9B' + String.fromCharCode(65 + i) + 'X', satellite: 'SO-50', mode: 'FM',
      uplinkHz: 145850000, downlinkHz: 436795000 });
    if (status !== 200) throw new Error('/satlog answered ' + status);
    after.push((await get('/sataward')).ms);
  }
  console.log(`this build: /sataward right after a /satlog, median of 5: ${ms(median(after))}`);

  // --- the page's first full paint with maps, in headless Chromium ---
  const browser = startChromium();
  const page = await openPage(browser, { runtime: false, metrics: { width: 1200, height: 900 } });
  const { send } = page;
  // undefined while the page is between documents.
  const evaluate = (expression) => page.evaluate(expression).catch(() => undefined);
  // Notes the frame after the awards were first drawn with their three maps.
  await send('Page.addScriptToEvaluateOnNewDocument', { source: `
    new MutationObserver((list, observer) => {
      const s = document.getElementById('awards');
      if (!s || !s.dataset.drawn || !document.querySelector('#award-was-map svg path')) return;
      observer.disconnect();
      requestAnimationFrame(() => requestAnimationFrame(() => { window.__awardsPainted = performance.now(); }));
    }).observe(document, { subtree: true, childList: true, attributes: true });` });
  const paints = [];
  for (let i = 0; i < 5; ++i) {
    await send('Page.navigate', { url: 'about:blank' });
    await sleep(200);
    await send('Page.navigate', { url: 'http://127.0.0.1:5000/' });
    let t;
    for (const end = Date.now() + 20000; !(t = await evaluate('window.__awardsPainted')) && Date.now() < end;) await sleep(50);
    if (!t) throw new Error('the awards were not drawn within 20 s: ' + JSON.stringify(await evaluate(`[document.readyState,
      document.getElementById('awards') && document.getElementById('awards').dataset.drawn, typeof window.__awardsPainted,
      !!document.querySelector('#award-was-map svg path')]`)));
    paints.push(t);
  }
  const shapes = await evaluate(`document.querySelectorAll('#awards svg [data-grid], #awards svg [data-dxcc], #awards svg [data-state-code]').length`);
  console.log(`page: first full paint with maps, median of 5 loads ${ms(median(paints))} (each: ${paints.map((p) => p.toFixed(0)).join(', ')} ms; ${shapes} map shapes)`);
  await browser.close();
  await stop();

  if (reference) {
    await start(path.resolve(reference));
    const theirs = await awardTimes('reference');
    await stop();
    console.log(`ratio reference / this build (median while nothing changed): ${(theirs / ours).toFixed(0)}x`);
  }
  console.log(`load average ${loadavg()}`);
} finally {
  await stop().catch(() => {});
  await finish();
}
