// What the browser tests and the page benchmarks share: the real log server started from a
// directory of its own (ready once it printed its own URL line and /health answers, so another
// server on port 5000 is never taken for it), Debian's headless Chromium driven through its
// DevTools protocol over a pipe, HTTP to 127.0.0.1:5000, screenshots, and a test's run with its
// clean-up. Node built-ins only; one test or benchmark process at a time, on its main thread.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

export const SERVER = 'http://127.0.0.1:5000';
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// What runTest ends and removes, last registered first; started servers and browsers.
const cleanups = [];
const servers = [];
const browsers = [];
export function atEnd(fn) { cleanups.unshift(fn); }

// A fresh temporary directory, removed at the end.
export function tempDir(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  atEnd(() => fs.rmSync(dir, { recursive: true, force: true, maxRetries: 3 }));
  return dir;
}

// The test's two arguments, or its usage and exit status 2.
export function testArgs(name) {
  const [serverBinary, artefactDir] = process.argv.slice(2);
  if (!serverBinary || !artefactDir) {
    console.error('usage: ' + name + ' <Kavrel_Log_Server> <artefact dir>');
    process.exit(2);
  }
  return [serverBinary, artefactDir];
}

function request(method, p, body) {
  return new Promise((resolve, reject) => {
    const t0 = performance.now();
    const req = http.request(SERVER + p, { method, headers: body === undefined ? {} : { 'Content-Type': 'application/json' } }, (res) => {
      let text = '';
      res.on('data', (d) => { text += d; });
      res.on('end', () => {
        let data;
        try { data = JSON.parse(text); } catch (e) { data = undefined; }
        resolve({ status: res.statusCode, body: text, data, ms: performance.now() - t0 });
      });
    });
    req.on('error', reject);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}
// { status, body, data (the body parsed as JSON, if it is), ms (the round trip) }.
export const httpGet = (p) => request('GET', p);
export const httpPost = (p, body) => request('POST', p, body);

// Copies the binary into dir with settings.ini (its text) and starts it there; resolves once it
// serves. stop() ends it with SIGINT (SIGKILL after 5 s); output() is all it printed so far.
export async function startServer({ binary, dir, settings, seconds = 30 }) {
  const program = path.join(dir, 'Kavrel_Log_Server');
  fs.copyFileSync(binary, program);
  fs.chmodSync(program, 0o755);
  fs.writeFileSync(path.join(dir, 'settings.ini'), settings);
  const child = spawn(program, [], { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { out += d; });
  const exited = new Promise((r) => child.on('exit', r));
  const server = {
    process: child,
    output: () => out,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.kill('SIGINT');
      if (await Promise.race([exited.then(() => true), sleep(5000)]) !== true) child.kill('SIGKILL');
      await exited;
    },
  };
  servers.push(server);
  const end = Date.now() + seconds * 1000;
  for (;;) {
    try { if (out.includes('[KAVREL LOG] URL: ') && (await httpGet('/health')).status === 200) break; } catch (e) { /* not yet */ }
    if (Date.now() > end || child.exitCode !== null) throw new Error('the server did not start:\n' + out);
    await sleep(100);
  }
  return server;
}

// Headless Chromium over the DevTools pipe (fd 3: commands in, fd 4: replies and events out).
// send(method, params, sessionId) resolves with the result or rejects with the protocol's error;
// onEvent(fn) sees every event; pageErrors collects the exceptions thrown in any page.
export function startChromium(extraArgs = []) {
  const profile = tempDir('kavrel_chromium_');
  const child = spawn('chromium', ['--headless=new', '--remote-debugging-pipe', '--no-sandbox', '--disable-gpu',
    '--no-first-run', '--disable-extensions', '--no-proxy-server', ...extraArgs, '--user-data-dir=' + profile, 'about:blank'],
  { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
  // The pipes break when Chromium ends: not an error of the test.
  for (const pipe of child.stdio) if (pipe) pipe.on('error', () => {});
  let stderr = '';
  child.stderr.on('data', (d) => { stderr = (stderr + d).slice(-16384); });
  const exited = new Promise((r) => child.on('exit', r));
  let nextId = 1;
  let buffered = Buffer.alloc(0);
  const pending = new Map();
  const listeners = [];
  const pageErrors = [];
  listeners.push((m) => { if (m.method === 'Runtime.exceptionThrown') pageErrors.push(JSON.stringify(m.params.exceptionDetails)); });
  child.stdio[4].on('data', (chunk) => {
    buffered = Buffer.concat([buffered, chunk]);
    for (let end; (end = buffered.indexOf(0)) >= 0; buffered = buffered.subarray(end + 1)) {
      const message = JSON.parse(buffered.subarray(0, end).toString('utf8'));
      if (message.id && pending.has(message.id)) {
        const { resolve, reject } = pending.get(message.id);
        pending.delete(message.id);
        if (message.error) reject(new Error(JSON.stringify(message.error))); else resolve(message.result);
      } else if (message.method) {
        for (const l of listeners) l(message);
      }
    }
  });
  const browser = {
    pageErrors,
    stderr: () => stderr,
    onEvent: (fn) => listeners.push(fn),
    send(method, params = {}, sessionId) {
      const id = nextId++;
      child.stdio[3].write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + '\0');
      return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
    },
    // Browser.close, SIGKILL if it has not ended within 2 s; resolves once it ended, so that its
    // profile can be removed.
    async close() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      try { await Promise.race([browser.send('Browser.close'), sleep(2000)]); } catch (e) { /* gone */ }
      if (await Promise.race([exited.then(() => true), sleep(2000)]) !== true) child.kill('SIGKILL');
      await Promise.race([exited, sleep(2000)]);
    },
  };
  browsers.push(browser);
  atEnd(() => child.kill('SIGKILL'));
  return browser;
}

// A new tab attached to its own session: Page (and unless runtime is false, Runtime) enabled, the
// screen metrics set if given, then url opened if given. evaluate returns the expression's value
// (awaited) or throws the page's exception; waitFor polls until the value is truthy and returns it.
export async function openPage(browser, { url, metrics, runtime = true } = {}) {
  const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
  const send = (method, params = {}) => browser.send(method, params, sessionId);
  await send('Page.enable');
  if (runtime) await send('Runtime.enable');
  const page = {
    sessionId,
    send,
    setMetrics: ({ width, height, scale = 1, mobile = false }) =>
      send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: scale, mobile }),
    navigate: (to) => send('Page.navigate', { url: to }),
    async evaluate(expression) {
      const r = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
      if (r.exceptionDetails) throw new Error('page: ' + JSON.stringify(r.exceptionDetails));
      return r.result.value;
    },
    async waitFor(what, expression, seconds = 20) {
      const end = Date.now() + seconds * 1000;
      for (;;) {
        let value;
        try { value = await page.evaluate(expression); } catch (e) { value = undefined; }
        if (value) return value;
        if (Date.now() > end) throw new Error('timed out waiting for: ' + what);
        await sleep(250);
      }
    },
    // A PNG of the page (Page.captureScreenshot's params, the whole page by default) into file.
    async screenshot(file, params = { captureBeyondViewport: true }) {
      const { data } = await send('Page.captureScreenshot', { format: 'png', ...params });
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, Buffer.from(data, 'base64'));
      return file;
    },
  };
  if (metrics) await page.setMetrics(metrics);
  if (url) await page.navigate(url);
  return page;
}

// Runs body(step): on a throw prints what each server and browser said and "FAILED"; then
// closes the browsers, stops the servers, runs the clean-ups and exits (0 when passed).
export async function runTest(label, body) {
  const step = (message) => console.log('[' + label + '] ' + message);
  let failed = false;
  try {
    await body(step);
    step('PASSED');
  } catch (e) {
    failed = true;
    for (const s of servers) console.error('--- server output ---\n' + s.output());
    for (const b of browsers) if (b.stderr()) console.error('--- chromium (end) ---\n' + b.stderr().slice(-1500));
    console.error('[' + label + '] FAILED: ' + (e && e.stack || e));
  }
  await finish();
  process.exit(failed ? 1 : 0);
}

// Closes the browsers, stops the servers and runs the clean-ups (for a benchmark's finally).
export async function finish() {
  for (const b of browsers.splice(0)) await b.close();
  for (const s of servers.splice(0)) { try { await s.stop(); } catch (e) { /* gone */ } }
  for (const c of cleanups.splice(0)) { try { await c(); } catch (e) { /* best effort */ } }
}
