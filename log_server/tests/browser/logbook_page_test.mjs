// Browser test of the logbook page: runs the real log server (port 5000) from a temporary
// directory with Club Log pointed at a local fake endpoint, drives Debian's headless Chromium
// through its DevTools protocol over a pipe, and checks entry, the 409, search, re-send, the LoTW
// sync with its confirmed state and award counts, and that logbook text is shown as text; the
// "new" marks as the replies gave them, a search drawn a page at a time, the ledger state of a QSO
// older than the newest 1,000 ledger rows, and a phone's width without sideways scrolling; then
// that a page of another origin (127.0.0.2) and a page under a name rebound to the server's
// address can neither log a QSO nor read the logbook. Keeps screenshots in the artefact directory.
// Usage: node logbook_page_test.mjs <Kavrel_Log_Server> <artefact dir>. Exit status 0 on success.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { atEnd, httpGet, httpPost, openPage, runTest, sleep, startChromium, startServer, tempDir, testArgs } from './browser_harness.mjs';

const [serverBinary, artefactDir] = testArgs('logbook_page_test.mjs');
const PASSWORD = 'hunter2-club-secret';
const HOSTILE_CALL = 'X<script>alert(1)</script>';
function step(message) { console.log('[browser test] ' + message); }

// --- the fake Club Log endpoint: 503 until told to accept; and LoTW's report query ---
let clublogAccepts = false;
let clublogPosts = 0;
const LOTW_PASSWORD = 'lotw-secret-Pw9';
let lotwRecords = '';
let lotwRefuses = false;
const lotwQueries = [];
const adif = (name, value) => '<' + name + ':' + value.length + '>' + value + '\n';
const endpoint = http.createServer((req, res) => {
  req.resume();
  req.on('end', () => {
    if (req.url.startsWith('/lotwreport.adi?')) {
      lotwQueries.push(req.url);
      if (lotwRefuses) {
        // LoTW answers a wrong password with a page of its own, status 200.
        res.writeHead(200, { 'Content-Type': 'text/html' });
        res.end('<html><body>Username/password incorrect</body></html>');
        return;
      }
      res.writeHead(200, { 'Content-Type': 'application/x-arrl-adif' });
      res.end('ARRL Logbook of the World Status Report\r\n' + adif('APP_LoTW_LASTQSL', '2025-02-01 10:00:00') +
        '<eoh>\r\n' + lotwRecords + '<APP_LoTW_EOF>\r\n');
      return;
    }
    clublogPosts += 1;
    if (clublogAccepts) {
      res.writeHead(200, { 'Content-Type': 'text/plain' });
      res.end('OK');
    } else {
      // A careless service may echo what it got: the ledger must never hold the password.
      res.writeHead(503, { 'Content-Type': 'text/plain' });
      res.end('Service down <img src=x onerror=alert(1)>, password=' + PASSWORD + '\nsecond line');
    }
  });
});
await new Promise((r) => endpoint.listen(0, '127.0.0.1', r));
atEnd(() => endpoint.close());
const endpointPort = endpoint.address().port;

// --- a page of another origin (another loopback address and port) that tries to log QSOs ---
const FORGED = { timeBasis: 'UTC', satellite: 'SO-50', mode: 'FM', tx: '145.85', rx: '436.795' };
const attacker = http.createServer((req, res) => {
  req.resume();
  const fetched = JSON.stringify({ ...FORGED, call: 'EV1L' });
  // A text/plain form sends "name=value": the name holds the JSON up to a string that takes the "=".
  const formName = JSON.stringify({ ...FORGED, call: 'EV2L' }).slice(0, -1) + ', "pad": "';
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end(`<!doctype html><title>attacker</title><iframe name="sink"></iframe>
<form id="f" method="post" enctype="text/plain" action="http://127.0.0.1:5000/satlogmanual" target="sink">
<input name='${formName}' value='"}'></form>
<script>
fetch('http://127.0.0.1:5000/satlogmanual', { method: 'POST', mode: 'no-cors',
  headers: { 'Content-Type': 'text/plain' }, body: ${JSON.stringify(fetched)} }).catch(() => {});
document.getElementById('f').submit();
</script>`);
});
await new Promise((r) => attacker.listen(0, '127.0.0.2', r));
atEnd(() => attacker.close());
const attackerOrigin = 'http://127.0.0.2:' + attacker.address().port;

// --- the server's directory: program, settings.ini, the log directory ---
const dir = tempDir('kavrel_browser_');
const logDir = path.join(dir, 'Logs');
fs.mkdirSync(logDir);
// A DXCC prefix database of two entities, so that QSOs carry an entity and the "new" marks name it.
function sql(db, statements) {
  const r = spawnSync('sqlite3', ['-cmd', '.timeout 5000', db, statements], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error('sqlite3 failed: ' + r.stderr);
  return r.stdout;
}
sql(path.join(logDir, 'dxcc_list.db'), 'CREATE TABLE dxcc (Prefix TEXT, Entity TEXT, Continent TEXT, ITU INTEGER, ' +
  "CQZONE INTEGER, DXCCCode INTEGER); INSERT INTO dxcc VALUES ('W,K', 'United States', 'NA', 8, 5, 291); " +
  "INSERT INTO dxcc VALUES ('JA', 'Japan', 'AS', 45, 25, 339);");
const SETTINGS =
  '[Logging]\nLOG_DIR = ' + logDir + '\nSTATION_CALLSIGN = JA1KVR\nMY_GRIDSQUARE = PM95\n' +
  'CLUBLOG_API_URL = http://127.0.0.1:' + endpointPort + '/clublog\n' +
  'CLUBLOG_EMAIL = op@example.org\nclublog_call = JA1KVR\nCLUBLOG_PASSWORD = ' + PASSWORD + '\n' +
  'LOTW_USERNAME = JA1KVR\nLOTW_PASSWORD = ' + LOTW_PASSWORD + '\nLOTW_SYNC_HOURS = 0\n' +
  'LOTW_REPORT_URL = http://127.0.0.1:' + endpointPort + '/lotwreport.adi\n';
let server, browser;

const OLD_QSOS = 1200;
const ymd = new Date().toISOString().slice(0, 10).replace(/-/g, '');
// The logbook the server created, given rows other programs could write.
function seed() {
  // A callsign holding markup cannot come in through the API or the import; another program that
  // edits the logbook can still store one.
  const insert = spawnSync('sqlite3', ['-cmd', '.timeout 5000', path.join(logDir, 'Sat_logbook.db'),
    "INSERT INTO qso_log (call, qso_date, time_on, mode, band, sat_name) VALUES ('" + HOSTILE_CALL + "', '" +
    ymd + "', '000102', 'FM', '2m', 'SO-50')"], { encoding: 'utf8' });
  if (insert.status !== 0) throw new Error('sqlite3 failed: ' + insert.stderr);
  // 1,200 QSOs of 2019, each with a Club Log row in the ledger changed in 2026, and OLDEST, whose
  // row changed in 2019: beyond the newest 1,000 ledger rows, its state still shows.
  sql(path.join(logDir, 'Sat_logbook.db'), 'BEGIN; ' +
    'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ' + OLD_QSOS + ') ' +
    "INSERT INTO qso_log (call, qso_date, time_on, mode, band, sat_name) SELECT 'OLD' || i, '20190102', " +
    "printf('%02d%02d00', i / 60, i % 60), 'FM', '2m', 'SO-50' FROM n; " +
    "INSERT INTO upload_ledger (call, qso_date, time_on, band, mode, service, state, changed_at, outcome, ever_sent) " +
    "SELECT call, qso_date, substr(time_on, 1, 4), '2m', 'FM', 'ClubLog', 'sent', '2026-06-01T00:00:00.000Z', '', 1 " +
    "FROM qso_log WHERE call LIKE 'OLD%'; " +
    "INSERT INTO qso_log (call, qso_date, time_on, mode, band, sat_name) VALUES ('OLDEST', '20190101', '000000', 'FM', '2m', 'SO-50'); " +
    "INSERT INTO upload_ledger VALUES ('OLDEST', '20190101', '0000', '2m', 'FM', 'ClubLog', 'sent', '2019-01-01T00:00:00.000Z', '', 1); " +
    'COMMIT;');
}

const dialogs = [];

// QSOs of the logbook with this callsign, read by sqlite3.
function storedCount(call) {
  const r = spawnSync('sqlite3', [path.join(logDir, 'Sat_logbook.db'),
    "SELECT count(*) FROM qso_log WHERE call = '" + call + "'"], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error('sqlite3 failed: ' + r.stderr);
  return Number(r.stdout.trim());
}

// A further tab at url, with its own evaluate and waitFor.
async function openTab(url) {
  return openPage(browser, { url, runtime: false });
}

const count = (text, part) => text.split(part).length - 1;

async function hostilePages() {
  // Another origin: a no-cors text/plain fetch and a text/plain form post, both refused.
  await openTab(attackerOrigin + '/');
  const refusal = '[KAVREL HTTP] Cross-site request refused (Origin: ' + attackerOrigin + ')';
  for (const end = Date.now() + 20000; count(server.output(), refusal) < 2;) {
    if (Date.now() > end) throw new Error('the attacker page was not refused twice:\n' + server.output());
    await sleep(200);
  }
  for (const call of ['EV1L', 'EV2L']) {
    if (storedCount(call) !== 0) throw new Error('a page of another origin logged ' + call);
  }
  if (server.output().includes('EV1L') || server.output().includes('EV2L')) throw new Error('a forged QSO reached a route:\n' + server.output());
  step('a page of another origin logged nothing (fetch and form refused)');

  // A rebound name: the browser sees the origin http://rebind.test:5000 and its own requests
  // as same-origin; the server does not answer that Host.
  const rebound = await openTab('http://rebind.test:5000/');
  const statuses = await rebound.waitFor('the rebound page', `(async () => {
    if (document.readyState !== 'complete' || location.host !== 'rebind.test:5000') return null;
    const read = await fetch('/satuploads?limit=10');
    const post = await fetch('/satlogmanual', { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: ${JSON.stringify(JSON.stringify({ ...FORGED, call: 'RB1ND' }))} });
    return [read.status, await read.text(), post.status];
  })()`);
  if (statuses[0] !== 421 || statuses[2] !== 421 || statuses[1].includes('uploads')) {
    throw new Error('the rebound page got ' + JSON.stringify(statuses));
  }
  if (storedCount('RB1ND') !== 0) throw new Error('the rebound page logged a QSO');
  step('a page under a rebound name read nothing and logged nothing (421)');
}

await runTest('browser test', async () => {
  server = await startServer({ binary: serverBinary, dir, settings: SETTINGS });
  step('server serving');
  seed();
  // rebind.test stands for a name an attacker's DNS first gave to their own server and then to
  // the log server's address.
  browser = startChromium(['--host-resolver-rules=MAP rebind.test 127.0.0.1']);
  browser.onEvent((m) => { if (m.method === 'Page.javascriptDialogOpening') dialogs.push(m.params.message); });
  // A phone's screen.
  const page = await openPage(browser, { url: 'http://127.0.0.1:5000/', metrics: { width: 390, height: 844, scale: 2, mobile: true } });
  const { evaluate, waitFor } = page;
  const rowOf = (call) => `[...document.querySelectorAll('#qsos tbody tr')].find((tr) => tr.cells[2].querySelector('.callsign').textContent === ${JSON.stringify(call)})`;
  const stateOf = (call, service) =>
    `(() => { const tr = ${rowOf(call)}; return tr && tr.querySelector('td[data-service="${service}"]').firstChild.textContent; })()`;
  // A failure's reason shown as text in its cell (no hover needed): its text and its height.
  const reasonOf = (call, service) =>
    `(() => { const tr = ${rowOf(call)}; const why = tr && tr.querySelector('td[data-service="${service}"] .why');
      return why ? { text: why.textContent, height: why.getBoundingClientRect().height } : null; })()`;

  await waitFor('the page', `document.readyState === 'complete' && document.getElementById('list-title') !== null`);
  await waitFor('the hostile callsign shown as text', `!!(${rowOf(HOSTILE_CALL)})`);
  // Only the page's own script files (/logbook.js and each section's /logbook-NAME.js).
  const scripts = await evaluate(`[...document.querySelectorAll('script')].filter((s) => !/^\\/logbook(-[a-z]+)?\\.js$/.test(s.getAttribute('src') || '')).length`);
  if (scripts !== 0) throw new Error('a callsign became markup: ' + scripts + ' script elements');
  step('the callsign holding <script> shows as text');
  await waitFor('the satellite names offered', `document.getElementById('e-satellite').list.id === 'satellite-names' &&
    document.getElementById('s-satellite').list.id === 'satellite-names' &&
    !!document.querySelector('#satellite-names option[value="GREENCUBE"]')`);
  step('the satellite fields offer the names and aliases of /satsatellites');

  const fill = (prefix, values) => evaluate(`(() => { const v = ${JSON.stringify(values)};
    for (const k in v) document.getElementById('${prefix}-' + k).value = v[k]; return true; })()`);
  // The QSO's time is given (a minute ago, UTC): with "now" the second entry could fall into the
  // next minute and be a new QSO rather than a duplicate.
  const qsoTime = new Date(Date.now() - 60000).toISOString();
  await fill('e', { call: 'w1aw', satellite: 'SO-50', mode: 'FM', tx: '145.85', rx: '436.795', basis: 'UTC',
                    date: qsoTime.slice(0, 10), time: qsoTime.slice(11, 16) });
  await evaluate(`document.getElementById('entry-form').requestSubmit(), true`);
  await waitFor('the logged QSO', `document.getElementById('entry-message').textContent === 'Logged W1AW'`);
  await waitFor('the new row', `!!(${rowOf('W1AW')})`);
  step('QSO entered');

  await evaluate(`document.getElementById('entry-form').requestSubmit(), true`);
  await waitFor('the 409 message',
    `document.getElementById('entry-message').textContent === 'Already logged: This QSO is already recorded'`);
  step('second entry answered 409');

  const refreshUntil = async (what, expression) => waitFor(what,
    `(async () => { document.getElementById('refresh').click(); await new Promise((r) => setTimeout(r, 300)); return ${expression}; })()`, 40);
  await refreshUntil('Club Log failed', `${stateOf('W1AW', 'ClubLog')} === 'failed'`);
  const lotw = await evaluate(stateOf('W1AW', 'LoTW'));
  if (lotw !== 'skipped') throw new Error('LoTW (not configured) shows ' + lotw);
  step('Club Log upload failed, LoTW skipped');
  const ledger = await httpGet('/satuploads?limit=10');
  if (ledger.body.includes(PASSWORD)) throw new Error('the ledger holds the password: ' + ledger.body);
  if (!ledger.body.includes('HTTP 503: Service down')) throw new Error('the failed outcome is missing: ' + ledger.body);
  const reason = await evaluate(reasonOf('W1AW', 'ClubLog'));
  if (!reason || !reason.text.includes('HTTP 503: Service down') || !(reason.height > 0)) {
    throw new Error('the failed row does not show its reason: ' + JSON.stringify(reason));
  }
  step('the failed row shows its reason as text');

  // The phone (390 px): nothing wider than the screen, the reason within it, every call on one line.
  const phone = await evaluate(`(() => {
    const tr = ${rowOf('W1AW')}; const why = tr.querySelector('td[data-service="ClubLog"] .why').getBoundingClientRect();
    const broken = [...document.querySelectorAll('#qsos .callsign')].filter((c) => c.getClientRects().length !== 1
      || c.getBoundingClientRect().height > 1.6 * parseFloat(getComputedStyle(c).fontSize)).map((c) => c.textContent);
    return { width: innerWidth, scroll: document.documentElement.scrollWidth, whyLeft: why.left, whyRight: why.right, broken,
      wordBreak: getComputedStyle(tr.cells[2]).wordBreak };
  })()`);
  if (phone.width !== 390 || phone.scroll > phone.width || phone.whyLeft < 0 || phone.whyRight > phone.width ||
      phone.broken.length || phone.wordBreak === 'break-all') {
    throw new Error('the phone layout: ' + JSON.stringify(phone));
  }
  step('on a 390 px phone: no sideways scrolling, the reason readable, no call broken');


  await evaluate(`document.getElementById('search').open = true`);
  await fill('s', { call: 'w1', basis: 'UTC' });
  await evaluate(`document.getElementById('search-form').requestSubmit(), true`);
  await waitFor('the search result', `document.getElementById('list-title').textContent === 'Search results (1)'
      && document.querySelectorAll('#qsos tbody tr').length === 1 && !!(${rowOf('W1AW')})`);
  step('search found the QSO');

  // A QSO whose ledger row is older than the newest 1,000 shows its state all the same.
  if ((await httpGet('/satuploads?limit=1000')).body.includes('OLDEST')) throw new Error('OLDEST is among the newest ledger rows');
  await fill('s', { call: 'oldest' });
  await evaluate(`document.getElementById('search-form').requestSubmit(), true`);
  await waitFor('the old QSO sent', `document.getElementById('list-title').textContent === 'Search results (1)'
      && ${stateOf('OLDEST', 'ClubLog')} === 'sent'`);
  step('a QSO beyond the newest 1,000 ledger rows shows its Club Log state');

  // Every field empty: the count at once, the first 100 rows, 100 more on demand; the
  // 30-second refresh does not search again.
  const total = OLD_QSOS + 1 + 1 + 1;  // the old ones, OLDEST, the hostile one, W1AW
  await fill('s', { call: '' });
  const t0 = Date.now();
  await evaluate(`document.getElementById('search-form').requestSubmit(), true`);
  await waitFor('the first page', `document.getElementById('list-title').textContent === 'Search results (${total})'
      && document.querySelectorAll('#qsos tbody tr').length === 100
      && document.getElementById('shown').textContent === '100 of ${total} shown' && !document.getElementById('more').hidden`);
  step('an all-empty search shows its count (' + total + ') and its first 100 rows (' + (Date.now() - t0) + ' ms)');
  // A QSO stored meanwhile (the newest) moves the next page down by one: no row is drawn twice.
  sql(path.join(logDir, 'Sat_logbook.db'), "INSERT INTO qso_log (call, qso_date, time_on, mode, band, sat_name) VALUES ('MEANQ9', '" +
    ymd + "', '235959', 'FM', '2m', 'SO-50')");
  await evaluate(`document.getElementById('more').click(), true`);
  await waitFor('the second page', `(() => { const rows = [...document.querySelectorAll('#qsos tbody tr')];
    const keys = new Set(rows.map((tr) => [...tr.cells].slice(0, 4).map((c) => c.textContent).join('|')));
    return rows.length === 199 && keys.size === 199
      && document.getElementById('shown').textContent === '199 of ${total + 1} shown'; })()`);
  const searches = await evaluate(`(async () => { let n = 0; const f = window.fetch;
    window.fetch = (url, o) => { if (String(url).includes('/satsearch')) n += 1; return f(url, o); };
    await refreshRecent(); window.fetch = f; return { n, rows: document.querySelectorAll('#qsos tbody tr').length }; })()`);
  if (searches.n !== 0 || searches.rows !== 199) throw new Error('the refresh ran the search again: ' + JSON.stringify(searches));
  step('"Show more" draws the next 100 (one moved down by a new QSO not twice); the refresh leaves the search alone');
  await fill('s', { call: 'w1' });
  await evaluate(`document.getElementById('search-form').requestSubmit(), true`);
  await waitFor('the W1 search again', `document.getElementById('list-title').textContent === 'Search results (1)'`);

  clublogAccepts = true;
  const postsBefore = clublogPosts;
  await evaluate(`document.getElementById('r-submit').click(), true`);
  await waitFor('the re-send reply', `document.getElementById('resend-message').textContent === 'Queued 1 QSO(s) for re-sending'`);
  await refreshUntil('Club Log sent', `${stateOf('W1AW', 'ClubLog')} === 'sent'`);
  if (clublogPosts !== postsBefore + 1) throw new Error('the re-send posted ' + (clublogPosts - postsBefore) + ' times');
  step('re-send reached the endpoint once and shows sent');

  await evaluate(`document.getElementById('r-submit').click(), true`);
  await waitFor('an empty re-send', `document.getElementById('resend-message').textContent === 'Queued 0 QSO(s) for re-sending'`);

  // "new": three QSOs through the API; the list marks each as its reply said (W1AW, logged first
  // on the page, was the first of its call and of entity 291).
  const replies = { W1AW: 'call onSatellite dxcc' };
  for (const [call, satellite, time] of [['JA1XYZ', 'SO-50', '10:00'], ['JA1XYZ', 'AO-91', '10:01'], ['JA2NEW', 'SO-50', '10:02']]) {
    const r = await httpPost('/satlogmanual', { call, satellite, mode: 'FM', tx: '145.85', rx: '436.795', timeBasis: 'UTC', date: '2026-12-01', time });
    if (r.status !== 200 || !r.data.new) throw new Error('no new marks in the reply: ' + JSON.stringify(r));
    replies[call + ' ' + satellite] = ['call', 'onSatellite', 'dxcc'].filter((f) => r.data.new[f]).join(' ');
  }
  const expected = { W1AW: 'call onSatellite dxcc', 'JA1XYZ SO-50': 'call onSatellite dxcc', 'JA1XYZ AO-91': 'onSatellite',
                     'JA2NEW SO-50': 'call onSatellite' };
  if (JSON.stringify(replies) !== JSON.stringify(expected)) throw new Error('the replies said ' + JSON.stringify(replies));
  const marksShown = `(() => { const out = {}; for (const tr of document.querySelectorAll('#qsos tbody tr')) {
    const call = tr.cells[2].querySelector('.callsign').textContent, sat = tr.cells[3].textContent;
    const key = call === 'W1AW' ? call : call + ' ' + sat; if (key in ${JSON.stringify(replies)}) out[key] = tr.dataset.new; }
    const want = ${JSON.stringify(replies)};
    return Object.keys(want).every((k) => out[k] === want[k]) ? out : null; })()`;
  await evaluate(`document.getElementById('s-recent').click(), true`);
  await refreshUntil('the new marks as the replies gave them', marksShown);
  const label = await evaluate(`${rowOf('JA2NEW')}.querySelector('small.new').textContent`);
  if (label !== 'new call') throw new Error('JA2NEW is marked ' + label);
  step('the list marks new calls, satellites and entities as /satlogmanual answered');

  // LoTW confirms W1AW (the QSO just logged, at qsoTime) with a grid and a state.
  const now = qsoTime;
  lotwRecords = adif('CALL', 'W1AW') + adif('BAND', '2M') + adif('MODE', 'FM') +
    adif('QSO_DATE', now.slice(0, 10).replace(/-/g, '')) + adif('TIME_ON', now.slice(11, 13) + now.slice(14, 16)) +
    adif('PROP_MODE', 'SAT') + adif('SAT_NAME', 'SO-50') + adif('QSL_RCVD', 'Y') + adif('GRIDSQUARE', 'FN31pr') +
    adif('STATE', 'CT') + adif('DXCC', '291') + adif('COUNTRY', 'UNITED STATES OF AMERICA') + '<eor>\n';
  // Two more confirmations: of a deleted entity and of DC; neither is counted.
  const old = (call) => adif('CALL', call) + adif('BAND', '2M') + adif('MODE', 'FM') + adif('QSO_DATE', '20090101') +
    adif('TIME_ON', '1200') + adif('PROP_MODE', 'SAT') + adif('SAT_NAME', 'AO-51') + adif('QSL_RCVD', 'Y');
  lotwRecords += old('PJ2AB') + adif('DXCC', '85') + adif('COUNTRY', 'BONAIRE, CURACAO') +
    adif('APP_LoTW_DXCC_ENTITY_STATUS', 'Deleted') + '<eor>\n' +
    old('K3DC') + adif('STATE', 'DC') + adif('DXCC', '291') + adif('COUNTRY', 'UNITED STATES OF AMERICA') + '<eor>\n';
  await evaluate(`document.getElementById('s-recent').click(), true`);
  // A wrong password first: the page says so in red once the sync has ended, with its time.
  lotwRefuses = true;
  await evaluate(`document.getElementById('lotw-sync').click(), true`);
  await waitFor('the refused sync', `/^Last LoTW sync \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC: LoTW refused the login/.test(
      document.getElementById('lotw-last-sync').textContent)
      && document.getElementById('lotw-last-sync').className.includes('error')
      && document.getElementById('lotw-message').textContent === ''`);
  step('a refused LoTW login shows in red with the time of the sync');
  lotwRefuses = false;
  lotwQueries.length = 0;
  await evaluate(`document.getElementById('lotw-sync').click(), true`);
  await waitFor('the sync reply', `document.getElementById('lotw-message').textContent === 'LoTW sync started'`);
  await refreshUntil('LoTW confirmed', `${stateOf('W1AW', 'LoTW')} === 'confirmed'`);
  await refreshUntil('the award counts', `document.getElementById('award-vucc-count').textContent === '1'
      && document.getElementById('award-grids').textContent === 'FN31'
      && document.getElementById('award-was-count').textContent === '1'
      && document.getElementById('award-states').textContent === 'CT'
      && document.getElementById('award-dxcc-confirmed').textContent === '1'
      && document.getElementById('award-deleted').textContent === '85 Bonaire, Curacao (confirmed)'
      && document.getElementById('award-was-dc').textContent.startsWith('DC confirmed')`);
  if (lotwQueries.length !== 2 || !lotwQueries[0].includes('qso_qsl=no') || !lotwQueries[1].includes('qso_qsl=yes')) {
    throw new Error('LoTW queries: ' + lotwQueries.join(' '));
  }
  await waitFor('the stored sync', `document.getElementById('lotw-last-sync').textContent.includes(': 6 record(s) received, 6 confirmed')
      && document.getElementById('lotw-last-sync').className === 'message ok'`);
  if (server.output().includes(LOTW_PASSWORD)) throw new Error('the console shows the LoTW password');
  for (const p of ['/satuploads?limit=10', '/satconfirmations']) {
    if ((await httpGet(p)).body.includes(LOTW_PASSWORD)) throw new Error(p + ' holds the LoTW password');
  }
  step('LoTW sync: the QSO shows confirmed, the awards count its grid and state');

  // The station's place: set on the page, taken by the next QSO, shown under its call; a home
  // QSO shows none; back home.
  await evaluate(`document.getElementById('station').open = true`);
  await fill('p', { grid: 'fn42aa', vucc: '', state: 'ct' });
  await evaluate(`document.getElementById('place-form').requestSubmit(), true`);
  await waitFor('the place set', `document.getElementById('p-now').textContent === '(FN42aa CT)'`);
  await fill('e', { call: 'k1abc', time: qsoTime.slice(11, 16) });
  await evaluate(`document.getElementById('entry-form').requestSubmit(), true`);
  await waitFor('the QSO from away', `document.getElementById('entry-message').textContent === 'Logged K1ABC'`);
  const ownOf = (call) => `(() => { const tr = [...document.querySelectorAll('#qsos tbody tr')].find((r) =>
    r.cells[2].firstChild.textContent === ${JSON.stringify(call)}); const o = tr && tr.querySelector('small.own');
    return tr ? (o ? o.textContent : 'none') : undefined; })()`;
  await waitFor('the own grid under the call', `${ownOf('K1ABC')} === 'from FN42aa CT'`);
  if ((await evaluate(ownOf('W1AW'))) !== 'none') throw new Error('a home QSO shows an own grid');
  await evaluate(`document.getElementById('p-home').click(), true`);
  await waitFor('back home', `document.getElementById('p-now').textContent === '(home, PM95)'`);
  step('the station place set on the page goes into the next QSO and shows under its call');

  if (dialogs.length) throw new Error('a dialog opened: ' + dialogs.join(', '));
  if (browser.pageErrors.length) throw new Error('page errors: ' + browser.pageErrors.join('\n'));

  // Back to the recent list for the pictures: phone first, then a desktop window.
  await evaluate(`document.getElementById('s-recent').click(), true`);
  await waitFor('the recent list', `document.getElementById('list-title').textContent.startsWith('Recent') && !!(${rowOf('W1AW')})`);
  const shoot = async (name) => step('screenshot ' + await page.screenshot(path.join(artefactDir, name)));
  await shoot('logbook_page_phone.png');
  // The list's first cards at the phone's size.
  const top = await evaluate(`document.getElementById('qsos').getBoundingClientRect().top + scrollY`);
  await page.screenshot(path.join(artefactDir, 'logbook_page_phone_list.png'), { captureBeyondViewport: true,
    clip: { x: 0, y: top, width: 390, height: 700, scale: 1 } });
  await page.setMetrics({ width: 1200, height: 800 });
  await sleep(300);
  await shoot('logbook_page_desktop.png');

  await hostilePages();
  // The logbook page itself still works beside them.
  await evaluate(`document.getElementById('refresh').click(), true`);
  await waitFor('the list after the hostile pages', `!!(${rowOf('W1AW')})`);
});
