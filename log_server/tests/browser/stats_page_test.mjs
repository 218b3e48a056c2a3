// Browser test of the logbook page's statistics section: runs the real log server (port 5000)
// from a temporary directory whose monthly logs hold a small logbook, drives Debian's headless
// Chromium through its DevTools protocol over a pipe, and checks that each statistic's table
// holds exactly the rows and counts of GET /satstats, that each chart has a bar per row (at most
// 24), and that the page raised no error. Keeps a screenshot in the artefact directory.
// Usage: node stats_page_test.mjs <Kavrel_Log_Server> <artefact dir>. Exit status 0 on success.
import fs from 'node:fs';
import path from 'node:path';
import { httpGet, openPage, runTest, startChromium, startServer, tempDir, testArgs } from './browser_harness.mjs';

const [serverBinary, artefactDir] = testArgs('stats_page_test.mjs');

await runTest('stats browser test', async (step) => {
  // --- the server's directory: program, settings.ini, a log directory with two monthly logs ---
  const dir = tempDir('kavrel_stats_browser_');
  const logDir = path.join(dir, 'Logs');
  fs.mkdirSync(logDir);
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
  await startServer({ binary: serverBinary, dir,
    settings: '[Logging]\nLOG_DIR = ' + logDir + '\nSTATION_CALLSIGN = JA1KVR\nMY_GRIDSQUARE = PM95\n' });
  step('server serving');

  const browser = startChromium();
  browser.onEvent((m) => {
    if (m.method === 'Runtime.consoleAPICalled' && m.params.type === 'error') browser.pageErrors.push(JSON.stringify(m.params.args));
  });
  const page = await openPage(browser, { url: 'http://127.0.0.1:5000/', metrics: { width: 1200, height: 900 } });
  const { evaluate, waitFor } = page;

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
  await evaluate(`document.getElementById('stats').scrollIntoView(), true`);
  step('screenshot ' + await page.screenshot(path.join(artefactDir, 'stats_page.png')));
  if (browser.pageErrors.length) throw new Error('page errors: ' + browser.pageErrors.join('\n'));
});

