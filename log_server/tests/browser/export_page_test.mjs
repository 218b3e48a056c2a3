// Browser test of the logbook page's Export section: runs the real log server (port 5000) from a
// temporary directory on a monthly log of two QSOs, drives Debian's headless Chromium through its
// DevTools pipe, and checks that the download link follows the filters, that a paper QSL card
// marked by call, date and time (and then by row id) reaches the export, and that the section's
// script runs beside logbook.js without errors. Keeps a screenshot in the artefact directory.
// Usage: node export_page_test.mjs <Kavrel_Log_Server> <artefact dir>. Exit status 0 on success.
import fs from 'node:fs';
import path from 'node:path';
import { openPage, runTest, startChromium, startServer, tempDir, testArgs } from './browser_harness.mjs';

const [serverBinary, artefactDir] = testArgs('export_page_test.mjs');

await runTest('export page test', async (step) => {
  const dir = tempDir('kavrel_export_page_');
  const logDir = path.join(dir, 'Logs');
  fs.mkdirSync(logDir);
  const field = (name, value) => '<' + name + ':' + value.length + '>' + value + ' ';
  const record = (call, date, time, sat) => field('CALL', call) + field('QSO_DATE', date) + field('TIME_ON', time) +
    field('MODE', 'FM') + field('BAND', '70cm') + field('FREQ', '435.250') + field('PROP_MODE', 'SAT') +
    field('SAT_NAME', sat) + '<EOR>\n';
  fs.writeFileSync(path.join(logDir, 'SAT_real_time_log_2025_01.adi'),
    record('W1AW', '20250110', '120000', 'AO-91') + record('K1ABC', '20250111', '130500', 'SO-50'));
  await startServer({ binary: serverBinary, dir,
    settings: '[Logging]\nLOG_DIR = ' + logDir + '\nSTATION_CALLSIGN = JA1KVR\nMY_GRIDSQUARE = PM95\n' });
  step('server serving');

  const browser = startChromium();
  const page = await openPage(browser, { url: 'http://127.0.0.1:5000/' });
  const { evaluate, waitFor } = page;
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

  await evaluate(`document.getElementById('export').scrollIntoView()`);
  await page.screenshot(path.join(artefactDir, 'export_section.png'), {});
  if (browser.pageErrors.length) throw new Error('page errors: ' + browser.pageErrors.join('\n'));
});

