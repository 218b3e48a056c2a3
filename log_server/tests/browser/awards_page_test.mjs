// Browser test of the logbook page's awards section: runs the real log server (port 5000) from a
// temporary directory with a seeded logbook, a small DXCC prefix database with entity places and
// a local stand-in of LoTW's report query, syncs through the page in Debian's headless Chromium
// (DevTools protocol over a pipe), and checks the maps against /sataward: every grid shape and
// its state, a grid line's two grids, the WAS map and the needed states, the DXCC points, a
// picked square's QSOs, the zoom to the home field, and no sideways scrolling at phone width.
// Screenshots land in the artefact directory.
// Usage: node awards_page_test.mjs <Kavrel_Log_Server> <artefact dir>. Exit status 0 on success.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { atEnd, httpGet, openPage, runTest, sleep, startChromium, startServer, tempDir, testArgs } from './browser_harness.mjs';

const [serverBinary, artefactDir] = testArgs('awards_page_test.mjs');
const US_STATES = ['AK', 'AL', 'AR', 'AZ', 'CA', 'CO', 'CT', 'DE', 'FL', 'GA', 'HI', 'IA', 'ID', 'IL', 'IN', 'KS', 'KY',
  'LA', 'MA', 'MD', 'ME', 'MI', 'MN', 'MO', 'MS', 'MT', 'NC', 'ND', 'NE', 'NH', 'NJ', 'NM', 'NV', 'NY', 'OH', 'OK', 'OR',
  'PA', 'RI', 'SC', 'SD', 'TN', 'TX', 'UT', 'VA', 'VT', 'WA', 'WI', 'WV', 'WY'];

// --- the logbook: satellite QSOs from home (FN31), each [call, time, grid, dxcc, country] ---
const DATE = '20250131';
const QSOS = [
  ['W1AW', '100000', 'FN31', 291, 'United States'], ['K1AB', '101000', 'FN42', 291, 'United States'],
  ['N1XX', '102000', '', 291, 'United States'], ['JA1XYZ', '103000', 'PM95', 339, 'Japan'],
  ['VE3AB', '104000', 'FN03', 1, 'Canada'], ['W5XX', '105000', 'EM12', 291, 'United States'],
  ['KH6AB', '105500', 'BL11', 110, 'Hawaii'],
];
// --- LoTW's report: confirmations (grid, state, VUCC_GRIDS), VE3AB accepted only, and K9ZZ,
// a confirmation of a QSO the logbook does not hold ---
const adif = (name, value) => '<' + name + ':' + String(value).length + '>' + value + '\n';
const record = (call, time, fields) => adif('CALL', call) + adif('BAND', '2M') + adif('MODE', 'FM') +
  adif('QSO_DATE', DATE) + adif('TIME_ON', time.slice(0, 4)) + adif('PROP_MODE', 'SAT') + adif('SAT_NAME', 'SO-50') +
  Object.entries(fields).map(([k, v]) => adif(k, v)).join('') + '<eor>\n';
const usa = (grid, state) => ({ QSL_RCVD: 'Y', ...(grid ? { GRIDSQUARE: grid } : {}), STATE: state, DXCC: 291,
  COUNTRY: 'UNITED STATES OF AMERICA' });
const LOTW = record('W1AW', '1000', usa('FN31pr', 'CT')) + record('K1AB', '1010', usa('FN42', 'MA')) +
  record('N1XX', '1020', { ...usa('', 'CT'), VUCC_GRIDS: 'FN32,FN33' }) +
  record('JA1XYZ', '1030', { QSL_RCVD: 'Y', GRIDSQUARE: 'PM95', DXCC: 339, COUNTRY: 'JAPAN' }) +
  record('VE3AB', '1040', { QSL_RCVD: 'N', DXCC: 1, COUNTRY: 'CANADA' }) +
  record('KH6AB', '1055', { QSL_RCVD: 'Y', GRIDSQUARE: 'BL11', STATE: 'HI', DXCC: 110, COUNTRY: 'HAWAII' }) +
  record('K9ZZ', '1100', usa('EN52', 'IL'));
const endpoint = http.createServer((req, res) => {
  req.resume();
  req.on('end', () => {
    res.writeHead(200, { 'Content-Type': 'application/x-arrl-adif' });
    res.end('ARRL Logbook of the World Status Report\r\n' + adif('APP_LoTW_LASTQSL', '2025-02-01 10:00:00') +
      '<eoh>\r\n' + LOTW + '<APP_LoTW_EOF>\r\n');
  });
});
await new Promise((r) => endpoint.listen(0, '127.0.0.1', r));
atEnd(() => endpoint.close());

await runTest('awards test', async (step) => {
  // --- the server's directory, with a DXCC prefix database that places its entities ---
  const dir = tempDir('kavrel_awards_');
  const logDir = path.join(dir, 'Logs');
  fs.mkdirSync(logDir);
  const sqlite = (db, sql) => {
    const r = spawnSync('sqlite3', ['-cmd', '.timeout 10000', db, sql], { encoding: 'utf8' });
    if (r.status !== 0) throw new Error('sqlite3 failed: ' + r.stderr);
    return r.stdout;
  };
  sqlite(path.join(logDir, 'dxcc_list.db'),
    "CREATE TABLE dxcc (Prefix TEXT, Entity TEXT, Continent TEXT, ITU INTEGER, CQZONE INTEGER, DXCCCode INTEGER);" +
    "INSERT INTO dxcc VALUES ('K,N,W', 'United States', 'NA', 8, 5, 291), ('JA', 'Japan', 'AS', 45, 25, 339)," +
    " ('VE', 'Canada', 'NA', 9, 5, 1), ('KH6', 'Hawaii', 'OC', 61, 31, 110);" +
    "CREATE TABLE dxcc_place (DXCCCode INTEGER PRIMARY KEY, Entity TEXT, Lat REAL, Lon REAL);" +
    "INSERT INTO dxcc_place VALUES (291, 'United States', 37.6, -91.87), (339, 'Japan', 36.4, 138.38)," +
    " (1, 'Canada', 44.35, -78.75), (110, 'Hawaii', 21.12, -157.48);");
  await startServer({ binary: serverBinary, dir,
    settings: '[Logging]\nLOG_DIR = ' + logDir + '\nSTATION_CALLSIGN = W1KVR\nMY_GRIDSQUARE = FN31\n' +
    'LOTW_USERNAME = W1KVR\nLOTW_PASSWORD = secret\nLOTW_SYNC_HOURS = 0\n' +
    'LOTW_REPORT_URL = http://127.0.0.1:' + endpoint.address().port + '/lotwreport.adi\n' });
  sqlite(path.join(logDir, 'Sat_logbook.db'), QSOS.map(([call, time, grid, dxcc, country]) =>
    'INSERT INTO qso_log (call, qso_date, time_on, mode, band, sat_name, prop_mode, gridsquare, dxcc, country, my_gridsquare)' +
    ` VALUES ('${call}', '${DATE}', '${time}', 'FM', '2m', 'SO-50', 'SAT', '${grid}', ${dxcc}, '${country}', 'FN31');`).join(''));
  step('server serving, logbook seeded');

  const browser = startChromium();
  const page = await openPage(browser, { url: 'http://127.0.0.1:5000/', metrics: { width: 1200, height: 900 } });
  const { evaluate } = page;
  const waitFor = (what, expression, seconds = 30) => page.waitFor(what, expression, seconds);
  const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
  const shapes = (selector, attribute) => evaluate(`[...document.querySelectorAll(${JSON.stringify(selector)})]
    .map((e) => e.getAttribute(${JSON.stringify(attribute)})).sort()`);

  await waitFor('the awards drawn', `document.getElementById('awards').dataset.drawn >= 1`);
  await evaluate(`document.getElementById('lotw-sync').click(), true`);
  await waitFor('the sync stored', `document.getElementById('lotw-last-sync').className === 'message ok'`);
  const award = JSON.parse((await httpGet('/sataward')).body);
  if (award.vucc.grids.length !== 7 || award.was.states.length !== 4) throw new Error('/sataward: ' + JSON.stringify(award));
  await waitFor('the maps of the synced awards', `document.querySelectorAll('#award-grid-map rect[data-grid]').length === ${award.vucc.worked.length}
      && document.querySelectorAll('#award-grid-map rect[data-state="confirmed"]').length === ${award.vucc.grids.length}`);

  // The grid map: one shape per grid /sataward lists, in its state; the grid line's two grids.
  const confirmed = await shapes('#award-grid-map rect[data-state="confirmed"]', 'data-grid');
  const worked = await shapes('#award-grid-map rect[data-state="worked"]', 'data-grid');
  if (!same(confirmed, award.vucc.grids)) throw new Error('confirmed squares ' + confirmed + ' for ' + award.vucc.grids);
  const workedOnly = award.vucc.worked.filter((g) => !g.confirmed).map((g) => g.grid);
  if (!same(worked, workedOnly) || !same(workedOnly, ['EM12', 'FN03'])) throw new Error('worked squares ' + worked);
  if (!confirmed.includes('FN32') || !confirmed.includes('FN33')) throw new Error('the grid line FN32,FN33 is not coloured');
  const fn31 = await evaluate(`(() => { const r = document.querySelector('#award-grid-map rect[data-grid="FN31"]');
    return [r.getAttribute('x'), r.getAttribute('y'), r.getAttribute('width'), r.getAttribute('height'), getComputedStyle(r).fill]; })()`);
  if (!same(fn31.slice(0, 4), ['106', '48', '2', '1'])) throw new Error('FN31 drawn at ' + fn31);
  const workedFill = await evaluate(`getComputedStyle(document.querySelector('#award-grid-map rect[data-grid="FN03"]')).fill`);
  if (fn31[4] === workedFill) throw new Error('confirmed and worked squares share the colour ' + workedFill);
  step('grid map: ' + confirmed.length + ' confirmed and ' + worked.length + ' worked squares, as /sataward lists; the grid line colours both grids');

  // WAS: the needed list is the 50 less the confirmed; the map colours each state as listed.
  const needed = await shapes('#award-needed [data-state]', 'data-state');
  const expected = US_STATES.filter((s) => !award.was.states.includes(s));
  if (!same(needed, expected) || needed.length !== 46) throw new Error('needed states ' + needed);
  const hasMaps = (await httpGet('/satmaps.json')).status === 200;
  if (hasMaps) {
    const wasConfirmed = await shapes('#award-was-map path[data-state="confirmed"]', 'data-state-code');
    const wasNeeded = await shapes('#award-was-map path[data-state="needed"]', 'data-state-code');
    if (!same(wasConfirmed, ['CT', 'HI', 'IL', 'MA']) || wasNeeded.length !== 46) {
      throw new Error('WAS map: confirmed ' + wasConfirmed + ', ' + wasNeeded.length + ' needed');
    }
  }
  step('WAS: ' + needed.length + ' states needed' + (hasMaps ? ', coloured on the map' : ' (no map data served)'));

  // DXCC points at the entities' places; the entity and grids to chase with their QSOs.
  const points = await shapes('#award-dxcc-map circle[data-dxcc]', 'data-dxcc');
  if (!same(points, ['1', '110', '291', '339'])) throw new Error('DXCC points ' + points);
  const chase = await evaluate(`[...document.querySelectorAll('#award-chase li')].map((li) => li.textContent)`);
  if (!same(chase, ['1 Canada VE3AB 2025-01-31 10:40 UTC SO-50', 'EM12 W5XX 2025-01-31 10:50 UTC SO-50',
    'FN03 VE3AB 2025-01-31 10:40 UTC SO-50'])) throw new Error('to chase: ' + JSON.stringify(chase));
  const bars = await evaluate(`[...document.querySelectorAll('#award-bars .award-bar')].map((b) => b.textContent)`);
  if (!same(bars, ['DXCC3 / 100', 'VUCC7 / 100', 'WAS4 / 50'])) throw new Error('bars ' + JSON.stringify(bars));
  step('DXCC points, bars and the QSOs to chase shown');

  // A square picked lists its QSOs; the home field zoom.
  await evaluate(`document.querySelector('#award-grid-map rect[data-grid="FN31"]').dispatchEvent(new MouseEvent('click', { bubbles: true })), true`);
  await waitFor('the square\'s QSOs', `[...document.querySelectorAll('#award-grid-qsos li')].map((li) => li.dataset.call).join() === 'W1AW'`);
  await evaluate(`document.querySelector('#awards button[data-zoom="home"]').click(), true`);
  const box = await evaluate(`document.querySelector('#award-grid-map svg').getAttribute('viewBox')`);
  if (box !== '100 40 20 10') throw new Error('home field view ' + box);
  step('a picked square lists its QSOs; the home field zoom shows FN');

  const shoot = async (name) => step('screenshot ' + await page.screenshot(path.join(artefactDir, name)));
  await evaluate(`document.getElementById('awards').scrollIntoView(), true`);
  await shoot('awards_desktop.png');
  // A phone: nothing in the awards section reaches beyond it, so no sideways scrolling.
  await page.setMetrics({ width: 390, height: 844, scale: 2, mobile: true });
  await evaluate(`document.querySelector('#awards button[data-zoom="world"]').click(), true`);
  await sleep(300);
  const wide = await evaluate(`(() => { const s = document.getElementById('awards'); const right = s.getBoundingClientRect().right;
    const out = [...s.querySelectorAll('*')].filter((e) => e.getBoundingClientRect().right > right + 0.5 && !e.closest('svg'))
      .map((e) => e.tagName + (e.id ? '#' + e.id : ''));
    return { out, scroll: s.scrollWidth - s.clientWidth, page: document.documentElement.scrollWidth - innerWidth }; })()`);
  if (wide.out.length || wide.scroll > 0) throw new Error('the awards section is wider than a phone: ' + JSON.stringify(wide));
  await shoot('awards_phone.png');
  step('phone width: nothing wider than the section');
  if (browser.pageErrors.length) throw new Error('page errors: ' + browser.pageErrors.join('\n'));
});

