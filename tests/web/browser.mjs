// What the page's tests and benchmark share: the browsers, each driven by its own protocol
// behind one small page interface (Debian's Chromium, headless, and Firefox ESR through
// puppeteer-core; WebKitGTK's MiniBrowser through WebKitWebDriver on a virtual display of
// its own); the site served on loopback or on a non-loopback address; the native program's
// captures to compare with; and a decoder for the indexed PNG files both write.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { serveFolder } from '../../scripts/serve-web.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const top = path.resolve(here, '..', '..');
export const site = path.join(top, 'build-web', 'site');
export const nativeProgram = path.join(top, 'build', 'ktorv');
export const dataDir = path.join(top, 'build', 'data');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Flags that work on a closed network (no background connections), colours as the page
// writes them, and sound without a click.
const ChromiumFlags = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--force-color-profile=srgb',
  '--autoplay-policy=no-user-gesture-required',
];

// The browser and the server for one suite; close() ends both and removes the profile.
export async function openBrowser() {
  const { server, url } = await serveFolder(site, 8170, 8269);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'ktorv-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: process.env.KTORV_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    userDataDir: profile,
    args: ChromiumFlags,
  });
  return {
    browser,
    url,
    async close() {
      await browser.close();
      server.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A page of the site at this query, in a viewport of this size, with its errors collected.
export async function openPage(session, query, { width = 1600, height = 1200 } = {}) {
  const page = await session.browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.setViewport({ width, height, deviceScaleFactor: 1 });
  await page.goto(session.url + query);
  page.errors = errors;
  return page;
}

// Waits until fn(page) is true, polling; fails after timeoutMs.
export async function waitFor(page, what, fn, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    if (await page.evaluate(fn)) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// ---------------------------------------------------------------------------------------
// The three engines behind one page interface: open(url) gives a page with evaluate(fn,
// ...args) (fn runs in the page, its promise awaited, its value as JSON), click(selector)
// (the driver's own input, so a person's click to the page), errors() (the page's uncaught
// errors) and close(). Each engine starts with a fresh profile and sound through the
// environment given (a sound server's); close() ends all it started.
export const Engines = ['chromium', 'firefox', 'webkit'];
export const singleFile = path.join(top, 'build-web', 'ktorv.html');
const MiniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const PageAnswerMs = 60000;  // the longest a page may take to answer the driver

// The closed-network flags above, with the autoplay policy a person's Chromium has.
const ChromiumEngineFlags = ChromiumFlags.filter((f) => !f.startsWith('--autoplay-policy'));

export async function openEngine(name, { env = {} } = {}) {
  if (name === 'chromium' || name === 'firefox') return openPuppeteerEngine(name, env);
  if (name === 'webkit') return openWebKit(env);
  throw new Error(`no engine ${name}`);
}

async function openPuppeteerEngine(name, env) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), `ktorv-${name}-`));
  const options = name === 'chromium'
    ? { executablePath: process.env.KTORV_CHROMIUM || '/usr/bin/chromium', args: ChromiumEngineFlags }
    : {
      browser: 'firefox',
      executablePath: process.env.KTORV_FIREFOX || '/usr/bin/firefox-esr',
      // As in a person's Firefox (puppeteer's profile loosens it): a file:// page is an
      // origin of its own.
      extraPrefsFirefox: { 'security.fileuri.strict_origin_policy': true },
    };
  const browser = await puppeteer.launch({
    ...options, headless: true, userDataDir: profile, env: { ...process.env, ...env },
    // A page that stops answering fails its test within this, not puppeteer's 3 minutes.
    protocolTimeout: PageAnswerMs,
  });
  return {
    name,
    pid: browser.process().pid,
    async open(url, { width = 1024, height = 768 } = {}) {
      const page = await browser.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(e.message));
      await page.setViewport({ width, height, deviceScaleFactor: 1 });
      await page.goto(url);
      return {
        evaluate: (fn, ...args) => page.evaluate(fn, ...args),
        click: (selector) => page.click(selector),
        errors: async () => errors,
        close: () => page.close(),
      };
    },
    async close() {
      await browser.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A process and its descendants, from /proc: [{ pid, started (clock ticks after boot, which
// tells a process from a later one with its pid), cpuTicks (user + system) }].
export function processTree(root) {
  const children = new Map();
  const info = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const pid = Number(entry);
    const fields = statFields(pid);
    if (!fields) continue;  // gone meanwhile
    const ppid = Number(fields[1]);
    info.set(pid, { pid, started: fields[19], cpuTicks: Number(fields[11]) + Number(fields[12]) });
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(pid);
  }
  const tree = [];
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    if (info.has(pid)) tree.push(info.get(pid));
    stack.push(...(children.get(pid) || []));
  }
  return tree;
}

// The fields of /proc/PID/stat after the command's name (the state first), or null.
function statFields(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  } catch {
    return null;
  }
}

// Whether a process of the tree taken earlier still runs (a zombie has ended).
function running({ pid, started }) {
  const fields = statFields(pid);
  return fields !== null && fields[19] === started && fields[0] !== 'Z';
}

function signal(process_, name) {
  if (!running(process_)) return;
  try {
    process.kill(process_.pid, name);
  } catch {
    // gone meanwhile
  }
}

// Ends these processes of a tree taken earlier: asked first, killed after 5 s.
async function endProcesses(tree) {
  for (const p of tree) signal(p, 'SIGTERM');
  const end = Date.now() + 5000;
  while (tree.some(running) && Date.now() < end) await sleep(50);
  for (const p of tree) signal(p, 'SIGKILL');
}

// A process that stop() ends with all it started, and that is killed with them when this
// process exits, however the tests end.
function child(command, args, options) {
  const proc = spawn(command, args, options);
  let exited = false;
  const ended = new Promise((resolve) => proc.once('exit', () => { exited = true; resolve(); }));
  const killOnExit = () => {
    for (const p of processTree(proc.pid)) signal(p, 'SIGKILL');
  };
  process.once('exit', killOnExit);
  return {
    proc,
    exited: () => exited,
    async stop() {
      process.removeListener('exit', killOnExit);
      if (exited) return;
      await endProcesses(processTree(proc.pid));
      if (!exited) proc.kill('SIGKILL');
      await ended;
    },
  };
}

// An X display of our own for the MiniBrowser, which has no headless mode.
async function startXvfb() {
  const xvfb = child('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let stderr = '';
  xvfb.proc.stderr.on('data', (d) => { stderr += d; });
  const display = await new Promise((resolve, reject) => {
    let out = '';
    xvfb.proc.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(`:${out.trim()}`);
    });
    xvfb.proc.once('exit', () => reject(new Error(`Xvfb did not start: ${stderr.trim()}`)));
  });
  return { display, stop: xvfb.stop };
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// One W3C WebDriver command over HTTP; resolves to its value, throws its error.
function webDriver(port, method, pathname, body) {
  const data = body === undefined ? undefined : Buffer.from(JSON.stringify(body));
  return new Promise((resolve, reject) => {
    const request = http.request({
      host: '127.0.0.1', port, method, path: pathname,
      headers: data ? { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': data.length } : {},
    }, (response) => {
      const chunks = [];
      response.on('data', (c) => chunks.push(c));
      response.on('end', () => {
        let reply;
        try {
          reply = JSON.parse(Buffer.concat(chunks).toString('utf8'));
        } catch {
          reject(new Error(`WebDriver ${method} ${pathname}: HTTP ${response.statusCode}`));
          return;
        }
        const value = reply.value;
        if (response.statusCode !== 200 || (value && value.error)) {
          reject(new Error(`WebDriver ${method} ${pathname}: ${value?.error}: ${value?.message}`));
        } else {
          resolve(value);
        }
      });
    });
    request.on('error', reject);
    request.end(data);
  });
}

// The function's value in the page, through an asynchronous script: the promise it returns
// is awaited there, a throw comes back as one.
const AsyncScript = `
  const done = arguments[arguments.length - 1];
  const args = Array.prototype.slice.call(arguments, 1, -1);
  Promise.resolve().then(() => (0, eval)('(' + arguments[0] + ')')(...args)).then(
    (value) => done({ value: value === undefined ? null : value }),
    (e) => done({ error: String((e && e.stack) || e) }));`;

// Uncaught errors, as far as a page can see them once loaded (WebDriver has no event for them).
const ErrorWatch = `
  window.ktorvEngineErrors = [];
  window.addEventListener('error', (e) => window.ktorvEngineErrors.push(e.message));
  window.addEventListener('unhandledrejection', (e) => window.ktorvEngineErrors.push(String(e.reason)));`;

async function openWebKit(env) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ktorv-webkit-'));
  const started = [];
  let driver = null;
  const stopAll = async () => {
    // The browser's helper processes outlive it a while, and leave the driver's tree with it.
    const tree = driver ? processTree(driver.proc.pid) : [];
    for (const s of started.reverse()) await s.stop();
    await endProcesses(tree);
    fs.rmSync(home, { recursive: true, force: true, maxRetries: 5 });
  };
  try {
    const xvfb = await startXvfb();
    started.push(xvfb);
    const port = await freePort();
    // A fresh profile: every folder the browser keeps things in is a new one.
    const driverEnv = {
      ...process.env, ...env, DISPLAY: xvfb.display, HOME: home,
      XDG_CONFIG_HOME: path.join(home, 'config'), XDG_CACHE_HOME: path.join(home, 'cache'),
      XDG_DATA_HOME: path.join(home, 'data'), XDG_RUNTIME_DIR: home,
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(home, 'no-bus')}`,
    };
    const log = fs.openSync(path.join(home, 'driver.log'), 'w');
    driver = child(process.env.KTORV_WEBKITDRIVER || 'WebKitWebDriver', [`--port=${port}`],
      { env: driverEnv, stdio: ['ignore', log, log] });
    fs.closeSync(log);
    started.push(driver);
    for (let i = 0; ; i++) {
      if (driver.exited()) throw new Error(`WebKitWebDriver ended: ${fs.readFileSync(path.join(home, 'driver.log'), 'utf8')}`);
      try {
        if ((await webDriver(port, 'GET', '/status')).ready) break;
      } catch (e) {
        if (i >= 100) throw e;
      }
      await sleep(100);
    }
    const { sessionId } = await webDriver(port, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: process.env.KTORV_MINIBROWSER || MiniBrowser, args: ['--automation'] } } },
    });
    started.push({ stop: () => webDriver(port, 'DELETE', `/session/${sessionId}`).catch(() => {}) });
    const command = (method, where, body) => webDriver(port, method, `/session/${sessionId}${where}`, body);
    await command('POST', '/timeouts', { script: PageAnswerMs, pageLoad: PageAnswerMs });
    let opened = false;
    return {
      name: 'webkit',
      pid: driver.proc.pid,
      // One page at a time: the session's one window.
      async open(url, { width = 1024, height = 768 } = {}) {
        if (opened) throw new Error('the WebKit session has a page open already');
        opened = true;
        await command('POST', '/window/rect', { width, height });
        await command('POST', '/url', { url });
        await command('POST', '/execute/sync', { script: ErrorWatch, args: [] });
        const evaluate = async (fn, ...args) => {
          const r = await command('POST', '/execute/async', { script: AsyncScript, args: [fn.toString(), ...args] });
          if (r.error) throw new Error(`in the page: ${r.error}`);
          return r.value;
        };
        return {
          evaluate,
          async click(selector) {
            const element = await command('POST', '/element', { using: 'css selector', value: selector });
            await command('POST', `/element/${Object.values(element)[0]}/click`, {});
          },
          errors: () => evaluate(() => window.ktorvEngineErrors),
          async close() {
            await command('POST', '/url', { url: 'about:blank' });
            opened = false;
          },
        };
      },
      close: stopAll,
    };
  } catch (e) {
    await stopAll();
    throw e;
  }
}

// ---------------------------------------------------------------------------------------
// The site on an address that is not loopback, where a page is not a secure context.

// An IPv4 address of this machine's other than loopback: its own, or, on a machine with
// none, one on a veth pair made for the purpose (as root), which release() removes.
export function nonLoopbackAddress() {
  for (const list of Object.values(os.networkInterfaces())) {
    for (const a of list) if (a.family === 'IPv4' && !a.internal) return { address: a.address, release() {} };
  }
  const link = `ktorv${process.pid % 100000}`;
  // From the range kept for benchmarking networks, so as not to meet a real one.
  const address = `198.18.${(process.pid >> 8) & 255}.${(process.pid & 255) || 1}`;
  const ip = (...args) => execFileSync('ip', args, { stdio: 'pipe' });
  try {
    ip('link', 'add', link, 'type', 'veth', 'peer', 'name', `${link}p`);
    ip('address', 'add', `${address}/32`, 'dev', link);
    ip('link', 'set', `${link}p`, 'up');
    ip('link', 'set', link, 'up');
  } catch (e) {
    try { ip('link', 'delete', link); } catch { /* never made */ }
    throw new Error(`this machine has no address but loopback, and a veth pair for one failed: ${e.stderr || e.message}`);
  }
  return { address, release: () => ip('link', 'delete', link) };
}

const Types = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.wasm': 'application/wasm',
};

// Serves root's files on address (at a free port) to this machine alone: a request from
// any other peer is refused, as is any path outside root.
export async function serveOnAddress(root, address) {
  const base = fs.realpathSync(root);
  const server = http.createServer((request, response) => {
    if (request.socket.remoteAddress.replace(/^::ffff:/, '') !== address) {
      response.writeHead(403).end();
      return;
    }
    if (request.method !== 'GET' && request.method !== 'HEAD') {
      response.writeHead(405, { Allow: 'GET, HEAD' }).end();
      return;
    }
    let name;
    try {
      name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    } catch {
      response.writeHead(400).end();
      return;
    }
    if (name.endsWith('/')) name += 'index.html';
    const file = path.join(base, path.normalize(name));
    let bytes;
    try {
      if (name.includes('\0') || !file.startsWith(base + path.sep)) throw new Error('outside');
      bytes = fs.readFileSync(file);
    } catch {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': Types[path.extname(file)] || 'application/octet-stream', 'Content-Length': bytes.length });
    response.end(request.method === 'HEAD' ? undefined : bytes);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, address, resolve);
  });
  return { server, url: `http://${address}:${server.address().port}/` };
}

// Runs the native program from the data folder; its outputs go to a fresh temporary folder.
export function nativeRun(args) {
  execFileSync(nativeProgram, args, { cwd: dataDir, stdio: ['ignore', 'ignore', 'inherit'] });
}

export function tempDir(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `ktorv-${name}-`));
}

// The frame log as refresh -> { cycles, screen, palette, scene }.
export function readFrameLog(file) {
  const lines = fs.readFileSync(file, 'utf8').trim().split('\n').slice(1);
  const log = new Map();
  for (const line of lines) {
    const [refresh, cycles, screen, palette, scene] = line.split('\t');
    log.set(Number(refresh), { cycles: Number(cycles), screen: parseInt(screen, 16), palette: parseInt(palette, 16), scene });
  }
  return log;
}

// The data chunk of a WAV file.
export function wavData(file) {
  const wav = fs.readFileSync(file);
  let at = 12;
  while (at + 8 <= wav.length) {
    const id = wav.toString('latin1', at, at + 4);
    const size = wav.readUInt32LE(at + 4);
    if (id === 'data') return wav.subarray(at + 8, at + 8 + size);
    at += 8 + size + (size & 1);
  }
  throw new Error(`${file} has no data chunk`);
}

// An 8-bit indexed PNG: { width, height, pixels (indices), palette (768 bytes, 8-bit) }.
export function decodeIndexedPng(bytes) {
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  if (!bytes.subarray(0, 8).equals(signature)) throw new Error('not a PNG');
  let at = 8;
  let header = null;
  let palette = null;
  const idat = [];
  while (at < bytes.length) {
    const size = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const data = bytes.subarray(at + 8, at + 8 + size);
    const crc = bytes.readUInt32BE(at + 8 + size);
    if (zlib.crc32(bytes.subarray(at + 4, at + 8 + size)) !== crc) throw new Error(`bad CRC in ${type}`);
    if (type === 'IHDR') header = { width: data.readUInt32BE(0), height: data.readUInt32BE(4), depth: data[8], colour: data[9], interlace: data[12] };
    else if (type === 'PLTE') palette = Buffer.from(data);
    else if (type === 'IDAT') idat.push(data);
    at += 12 + size;
  }
  if (!header || header.depth !== 8 || header.colour !== 3 || header.interlace !== 0) throw new Error('not an 8-bit indexed PNG');
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const { width, height } = header;
  const pixels = Buffer.alloc(width * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (width + 1)];
    for (let x = 0; x < width; x++) {
      const v = raw[y * (width + 1) + 1 + x];
      const a = x > 0 ? pixels[y * width + x - 1] : 0;
      const b = y > 0 ? pixels[(y - 1) * width + x] : 0;
      const c = x > 0 && y > 0 ? pixels[(y - 1) * width + x - 1] : 0;
      let p;
      switch (filter) {
        case 0: p = 0; break;
        case 1: p = a; break;
        case 2: p = b; break;
        case 3: p = (a + b) >> 1; break;
        case 4: {
          const e = a + b - c, pa = Math.abs(e - a), pb = Math.abs(e - b), pc = Math.abs(e - c);
          p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: throw new Error(`unknown PNG filter ${filter}`);
      }
      pixels[y * width + x] = (v + p) & 0xff;
    }
  }
  return { width, height, pixels, palette };
}

// The p-th percentile of numbers.
export function percentile(values, p) {
  if (values.length === 0) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}
