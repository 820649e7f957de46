// The page in headless Chromium when things go wrong, and what it tells the person at it:
// each fault of the server, the browser or the show ends on the start screen with its
// sentence, and the start works again once the fault is gone; a missing picture file keeps
// the show going as natively; the sound without AudioWorklet is the capture's, exact.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { pathToFileURL } from 'node:url';
import {
  dataDir, nativeProgram, openBrowser, readFrameLog, site, sleep, tempDir, waitFor, wavData,
} from './browser.mjs';

// Faults show within this; the show itself starts within openPage's usual 30 s.
const SentenceMs = 5000;

let session;
before(async () => { session = await openBrowser(); });
after(async () => { await session?.close(); });

// A page of the site whose server answers are changed by fault.serve(pathname) (an answer
// for request.respond, 'fail' for a lost connection, or null for the real file), with
// `inject` run before the page's own scripts. Setting fault.serve to null removes the fault.
async function openFaultyPage(query, { serve = null, inject = null, viewport = {} } = {}) {
  const page = await session.browser.newPage();
  page.errors = [];
  page.consoleLines = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  page.on('console', (m) => page.consoleLines.push(m.text()));
  await page.setViewport({ width: 800, height: 600, deviceScaleFactor: 1, ...viewport });
  page.fault = { serve };
  if (serve) {
    await page.setRequestInterception(true);
    page.on('request', (request) => {
      const answer = page.fault.serve && page.fault.serve(new URL(request.url()).pathname);
      if (!answer) request.continue();
      else if (answer === 'fail') request.abort('connectionreset');
      else request.respond(answer);
    });
  }
  await page.evaluateOnNewDocument(countContexts);
  if (inject) await page.evaluateOnNewDocument(inject);
  await page.goto(session.url + query);
  return page;
}

// Every AudioContext the page makes, and how many of them it has not closed.
function countContexts() {
  const Real = window.AudioContext;
  const state = Object.getOwnPropertyDescriptor(BaseAudioContext.prototype, 'state').get;
  const made = [];
  window.AudioContext = class extends Real {
    constructor(...options) {
      super(...options);
      made.push(this);
    }
  };
  window.openContexts = () => made.filter((c) => state.call(c) !== 'closed').length;
}

// The page's first AudioContext held suspended for ms (Infinity: for ever) after its resume,
// as Firefox holds it for up to two seconds, and for ever with no sound device.
const holdSound = (ms) => `(() => {
  const held = new WeakSet();
  const state = Object.getOwnPropertyDescriptor(BaseAudioContext.prototype, 'state').get;
  Object.defineProperty(BaseAudioContext.prototype, 'state', {
    configurable: true, get() { return held.has(this) ? 'suspended' : state.call(this); } });
  const resume = AudioContext.prototype.resume;
  let first = true;
  AudioContext.prototype.resume = function () {
    if (!first) return resume.call(this);
    first = false;
    held.add(this);
    return new Promise((resolve) => {
      if (${ms} === Infinity) return;
      setTimeout(() => {
        held.delete(this);
        this.dispatchEvent(new Event('statechange'));
        resume.call(this).then(resolve);
      }, ${ms});
    });
  };
})()`;

const missing = (file) => (p) => (p === file ? { status: 404, contentType: 'text/plain', body: 'not found\n' } : null);

const startScreen = (page) => page.evaluate(() => ({
  shown: !document.getElementById('start').hidden,
  status: document.getElementById('status').textContent,
  sentence: document.getElementById('message').hidden ? '' : document.getElementById('sentence').textContent,
  detail: document.getElementById('detail').textContent,
  running: Boolean(window.ktorvRunning && window.ktorvRunning()),
}));

// The start screen with a sentence on it, within the time a fault may take.
async function sentenceShown(page) {
  await waitFor(page, 'the start screen with a sentence',
    () => !window.ktorvRunning() && !document.getElementById('start').hidden && !document.getElementById('message').hidden,
    SentenceMs);
  return startScreen(page);
}

async function showStarts(page, button, withSound) {
  await waitFor(page, 'the buttons', () => !document.getElementById('silent').disabled);
  await page.click(button);
  await waitFor(page, 'pictures', () => window.ktorvLog.length > 20);
  if (withSound) await waitFor(page, 'sound', async () => ((await window.ktorvSound()) || { consumed: 0 }).consumed > 0);
  const { sentence, shown } = await startScreen(page);
  assert.equal(shown, false, 'the start screen is gone');
  assert.equal(sentence, '');
  await page.keyboard.press('Escape');
  await waitFor(page, 'the start screen', () => !window.ktorvRunning() && !document.getElementById('start').hidden, SentenceMs);
}

describe('each fault ends on the start screen with its sentence, and a retry works once it is gone', () => {
  const refuseOnce = (what) => `(() => {
    let refused = false;
    const refuse = () => { if (refused) return false; refused = true; return true; };
    const error = () => new DOMException('The page was not allowed to play sound', 'NotAllowedError');
    ${what}
  })()`;
  const cases = [
    { name: 'demo.uni missing, silent', serve: missing('/data/demo.uni'), button: '#silent',
      sentence: /^The music file demo\.uni is missing from the page’s data folder/, detail: /demo\.uni: No such file or directory/ },
    { name: 'demo.uni missing, with sound', serve: missing('/data/demo.uni'), button: '#with-sound',
      sentence: /^The music file demo\.uni is missing from the page’s data folder/, detail: /demo\.uni: No such file or directory/ },
    { name: 'a data file whose connection is lost', serve: (p) => (p === '/data/5.kwi' ? 'fail' : null), onLoad: true,
      button: '#silent', sentence: /could not fetch data\/5\.kwi \(.+\)/ },
    { name: 'the wasm that the server fails', serve: (p) => (p === '/ktorv.wasm' ? { status: 500, body: '' } : null), onLoad: true,
      button: '#with-sound', sentence: /could not fetch ktorv\.wasm \(500 Internal Server Error\)/ },
    // A worklet that did not load is asked for again at the next start.
    { name: 'the sound player the server does not have', serve: missing('/ktorv-audio.js'), button: '#with-sound',
      sentence: /^The page could not fetch ktorv-audio\.js, the sound player \(.+\)/ },
    // As a browser that holds the context suspended and turns its resume down.
    { name: 'the sound refused when resumed', button: '#with-sound', sentence: /^The browser did not allow this page to play sound/,
      inject: refuseOnce(`const held = new WeakSet();
        const state = Object.getOwnPropertyDescriptor(BaseAudioContext.prototype, 'state').get;
        Object.defineProperty(BaseAudioContext.prototype, 'state', {
          configurable: true, get() { return held.has(this) ? 'suspended' : state.call(this); } });
        const resume = AudioContext.prototype.resume;
        AudioContext.prototype.resume = function () {
          if (!refuse()) return resume.call(this);
          held.add(this);
          return Promise.reject(error());
        };`) },
    { name: 'the sound refused when made', button: '#with-sound', sentence: /^The browser did not allow this page to play sound/,
      inject: refuseOnce(`const Real = window.AudioContext;
        window.AudioContext = function (...options) { if (refuse()) throw error(); return new Real(...options); };`) },
    { name: 'the machine that does not start', button: '#silent', sentence: /^The show’s machine did not start/,
      inject: refuseOnce(`const instantiate = WebAssembly.instantiate;
        WebAssembly.instantiate = (...a) => (refuse() ? Promise.reject(new RangeError('out of memory')) : instantiate(...a));`) },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const page = await openFaultyPage('', { serve: c.serve, inject: c.inject || null });
      if (!c.onLoad) {
        await waitFor(page, 'the buttons', () => !document.getElementById('silent').disabled);
        await page.click(c.button);
      }
      const said = await sentenceShown(page);
      assert.match(said.sentence, c.sentence);
      if (c.detail) assert.match(said.detail, c.detail);
      assert.equal(await page.evaluate(() => document.getElementById('picture').hidden), true, 'no picture left on screen');
      page.fault.serve = null;
      await showStarts(page, c.button, c.button === '#with-sound');
      assert.ok(await page.evaluate(() => window.openContexts()) <= 1, 'a context left open by the failure');
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }

  test('scripts sent with the wrong type under nosniff', async () => {
    const wrongType = (p) => (/\.m?js$/.test(p) ? {
      status: 200, contentType: 'application/octet-stream', headers: { 'X-Content-Type-Options': 'nosniff' },
      body: fs.readFileSync(path.join(site, p)),
    } : null);
    const page = await openFaultyPage('', { serve: wrongType });
    await waitFor(page, 'the sentence', () => /scripts did not run/.test(document.getElementById('status').textContent), SentenceMs);
    assert.match((await startScreen(page)).status, /^The page’s scripts did not run, most often because the server sends them with the wrong type: /);
    page.fault.serve = null;
    await page.reload();
    await showStarts(page, '#silent', false);
    await page.close();
  });
});

describe('the sound starts whenever the browser starts it', () => {
  const status = (page) => page.$eval('#status', (s) => s.textContent);
  // The page whose sound context the browser holds back for holdMs, started with sound.
  const startWithHeldSound = async (holdMs, prepare = async () => {}) => {
    const page = await openFaultyPage('', { inject: holdSound(holdMs) });
    await prepare(page);
    await waitFor(page, 'the buttons', () => !document.getElementById('silent').disabled);
    await page.click('#with-sound');
    return page;
  };

  test('a context that starts after two seconds plays, saying meanwhile that the sound is starting', async () => {
    const page = await startWithHeldSound(2000, async (p) => {
      // Safari's setting for sound that the ring/silent switch leaves alone.
      await p.evaluateOnNewDocument(() => Object.defineProperty(Navigator.prototype, 'audioSession', { value: { type: 'auto' } }));
      await p.reload();
    });
    await waitFor(page, 'the notice', () => document.getElementById('status').textContent === 'starting the sound…', 1500);
    await waitFor(page, 'sound', async () => ((await window.ktorvSound()) || { consumed: 0 }).consumed > 0, 10000);
    assert.equal(await page.evaluate(() => window.ktorvStats.sound), true);
    assert.equal(await page.evaluate(() => navigator.audioSession.type), 'playback');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('silent chosen while the sound is starting plays silent, and gives the context back', async () => {
    const page = await startWithHeldSound(Infinity);
    await waitFor(page, 'the notice', () => document.getElementById('status').textContent === 'starting the sound…', 1500);
    await page.click('#silent');
    await waitFor(page, 'pictures', () => window.ktorvLog.length > 20);
    assert.equal(await page.evaluate(() => window.ktorvStats.sound), false);
    assert.equal(await page.evaluate(() => window.openContexts()), 0);
    await page.keyboard.press('Escape');
    await waitFor(page, 'the start screen', () => !window.ktorvRunning() && !document.getElementById('start').hidden);
    assert.notEqual(await status(page), 'starting the sound…');
    // The next context starts.
    await showStarts(page, '#with-sound', true);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a sound that has not started in 10 s is said so, and silent is offered', async () => {
    const page = await startWithHeldSound(Infinity);
    await waitFor(page, 'the sentence', () => !document.getElementById('message').hidden, 12000);
    assert.match((await startScreen(page)).sentence, /^The sound has not started in 10 seconds/);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'silent');
    assert.equal(await page.evaluate(() => window.openContexts()), 0);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('what goes on despite a fault', () => {
  test('a missing picture file: the show goes on as the native one does without it, and the console names the file', async () => {
    const dir = tempDir('nomur');
    const data = path.join(dir, 'data');
    fs.mkdirSync(data);
    for (const name of fs.readdirSync(dataDir)) if (name !== 'mur.kwi' && !name.startsWith('.')) fs.copyFileSync(path.join(dataDir, name), path.join(data, name));
    const native = (cwd, log) => execFileSync(nativeProgram, ['NOSND', '--from', 'tunnel', '--frame-log', log], { cwd, stdio: 'ignore' });
    native(data, path.join(dir, 'without.tsv'));
    native(dataDir, path.join(dir, 'with.tsv'));
    const without = readFrameLog(path.join(dir, 'without.tsv'));
    const whole = readFrameLog(path.join(dir, 'with.tsv'));
    fs.rmSync(dir, { recursive: true });

    const page = await openFaultyPage('?start=NOSND&from=tunnel', { serve: missing('/data/mur.kwi') });
    await waitFor(page, 'pictures', () => window.ktorvLog.length > 60);
    const log = await page.evaluate(() => window.ktorvLog);
    await page.keyboard.press('Escape');
    assert.ok(page.consoleLines.some((line) => line.includes('data/mur.kwi')), page.consoleLines.join('\n'));
    let unlikeWhole = 0;
    for (const [refresh, screen, palette] of log) {
      const line = without.get(refresh);
      assert.ok(line && screen === line.screen && palette === line.palette, `refresh ${refresh}`);
      if (screen !== whole.get(refresh).screen) unlikeWhole++;
    }
    assert.ok(unlikeWhole > 0, 'the tunnel has no wall texture');
    await waitFor(page, 'the start screen', () => !window.ktorvRunning(), SentenceMs);
    assert.equal((await startScreen(page)).sentence, '');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('without AudioWorklet the ScriptProcessor plays the capture\'s sound, exact, and the pictures with it', async (t) => {
    const dir = tempDir('script-sound');
    execFileSync(nativeProgram, ['GUS', '--from', 'credits', '--frame-log', path.join(dir, 'frames.tsv'), '--wav', path.join(dir, 'sound.wav')],
      { cwd: dataDir, stdio: 'ignore' });
    const frames = readFrameLog(path.join(dir, 'frames.tsv'));
    const sound = wavData(path.join(dir, 'sound.wav'));
    fs.rmSync(dir, { recursive: true });

    const page = await openFaultyPage('?start=GUS&from=credits&sound-crc', {
      inject: () => {
        delete window.AudioWorkletNode;
        delete BaseAudioContext.prototype.audioWorklet;
      },
    });
    await waitFor(page, 'the end of the show', () => window.ktorvLog.length > 0 && !window.ktorvRunning(), 60000);
    const { log, timing, stats } = await page.evaluate(() => ({ log: window.ktorvLog, timing: window.ktorvTiming, stats: window.ktorvStats }));
    t.diagnostic(`${stats.shown} pictures shown, ${stats.late} late, ${stats.underruns} underruns`);
    assert.equal(stats.player, 'ScriptProcessor');
    assert.equal(stats.soundPlayed.consumed, sound.length / 4, 'frames played');
    assert.equal(stats.soundPlayed.crc, zlib.crc32(sound), 'sound played');
    assert.ok(log.length > 500, `${log.length} pictures shown`);
    let previous = -1;
    for (const [refresh, screen, palette] of log) {
      const line = frames.get(refresh);
      assert.ok(line && screen === line.screen && palette === line.palette, `refresh ${refresh}`);
      assert.ok(refresh > previous, `refresh ${refresh} after ${previous}`);
      previous = refresh;
    }
    for (const [refresh, due, shown] of timing) assert.ok(shown >= due, `refresh ${refresh} shown ${due - shown} ms early`);
    assert.equal((await startScreen(page)).sentence, '');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('without an output timestamp the pictures go by the render clock and the latencies', async () => {
    const page = await openFaultyPage('?start=GUS&from=credits', { inject: () => { delete AudioContext.prototype.getOutputTimestamp; } });
    await waitFor(page, 'pictures', () => window.ktorvLog.length > 100);
    const { timing, sound } = await page.evaluate(async () => ({ timing: window.ktorvTiming, sound: await window.ktorvSound() }));
    for (const [refresh, due, shown] of timing) assert.ok(shown >= due, `refresh ${refresh} shown ${due - shown} ms early`);
    assert.ok(sound.consumed > 0);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('what the page tells the person at it', () => {
  test('loading counts the bytes of the whole and fetches the wasm first', async () => {
    const manifest = JSON.parse(fs.readFileSync(path.join(site, 'manifest.json'), 'utf8'));
    const total = Math.round(manifest.files.reduce((sum, f) => sum + f.bytes, 0) / 1000).toLocaleString('en');
    const page = await session.browser.newPage();
    const order = [];
    page.on('request', (r) => order.push(`request ${new URL(r.url()).pathname}`));
    page.on('requestfinished', (r) => order.push(`finished ${new URL(r.url()).pathname}`));
    // Slow enough to see the progress: about a second for the whole.
    await page.emulateNetworkConditions({ download: 1.5e6, upload: 1e6, latency: 20 });
    await page.evaluateOnNewDocument(() => {
      window.statusLines = [];
      new MutationObserver(() => window.statusLines.push(document.getElementById('status')?.textContent))
        .observe(document, { subtree: true, childList: true, characterData: true });
    });
    await page.goto(session.url);
    await waitFor(page, 'the buttons', () => !document.getElementById('silent').disabled, 20000);
    const lines = await page.evaluate(() => window.statusLines);
    const progress = lines.filter((l) => /^Loading… [\d,]+ of [\d,]+ kB$/.test(l));
    assert.ok(progress.length > 2, lines.join('\n'));
    assert.ok(progress.every((l) => l.endsWith(` of ${total} kB`)), progress.join('\n'));
    assert.equal(progress[progress.length - 1], `Loading… ${total} of ${total} kB`);
    const wasmDone = order.indexOf('finished /ktorv.wasm');
    const firstData = order.findIndex((l) => l.startsWith('request /data/'));
    assert.ok(wasmDone >= 0 && firstData > wasmDone, order.join('\n'));
    assert.ok(firstData > order.indexOf('finished /manifest.json'), order.join('\n'));
    await page.close();
  });

  test('a pause sign while paused, on the page and not in the picture; gone on resume and at the end', async () => {
    const page = await openFaultyPage('?start=NOSND');
    await waitFor(page, 'pictures', () => window.ktorvLog.length > 20);
    const sign = () => page.evaluate(() => !document.getElementById('pause-sign').hidden);
    assert.equal(await sign(), false);
    await page.keyboard.press('Space');
    await sleep(200);
    assert.equal(await sign(), true, 'paused');
    await page.keyboard.press('Space');
    await sleep(200);
    assert.equal(await sign(), false, 'going on');
    await page.keyboard.press('Space');
    await page.keyboard.press('Escape');
    await waitFor(page, 'the start screen', () => !window.ktorvRunning());
    assert.equal(await sign(), false, 'ended');
    await page.close();
  });

  test('a touch screen is told to tap, not given keys', async () => {
    const page = await openFaultyPage('', { viewport: { hasTouch: true, isMobile: true } });
    assert.equal(await page.$eval('#keys', (k) => k.textContent), 'Tap to pause, tap again to go on.');
    await page.close();
  });

  test('with no Fullscreen API (a phone), fullscreen fills the viewport: from a tap\'s buttons or F', async () => {
    const page = await openFaultyPage('?start=NOSND', {
      viewport: { hasTouch: true, isMobile: true },
      inject: () => {
        delete Element.prototype.requestFullscreen;
        delete Element.prototype.webkitRequestFullscreen;
      },
    });
    await waitFor(page, 'pictures', () => window.ktorvLog.length > 5);
    const filled = () => page.evaluate(() => document.body.classList.contains('filled'));
    await page.touchscreen.tap(400, 300);
    await waitFor(page, 'the picture\'s buttons', () => !document.getElementById('tools').hidden, 1000);
    const box = await (await page.$('#full')).boundingBox();
    await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
    assert.equal(await filled(), true);
    await page.keyboard.press('f');
    assert.equal(await filled(), false);
    await page.keyboard.press('f');
    await page.keyboard.press('Escape');
    await waitFor(page, 'the start screen', () => !window.ktorvRunning());
    assert.equal(await filled(), false, 'the start screen as it was');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a browser without WebAssembly is told so', async () => {
    const page = await openFaultyPage('', { inject: () => { delete window.WebAssembly; } });
    assert.match(await page.$eval('#status', (s) => s.textContent), /^This browser cannot run the show, which needs WebAssembly: /);
    assert.equal(await page.$eval('#with-sound', (b) => b.disabled), true);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('the folder\'s index.html opened from disk says to open the single file or serve the folder', async () => {
    const page = await session.browser.newPage();
    await page.goto(pathToFileURL(path.join(site, 'index.html')).href);
    await waitFor(page, 'the sentence', () => !/^Loading/.test(document.getElementById('status').textContent), SentenceMs);
    assert.match(await page.$eval('#status', (s) => s.textContent), /open ktorv\.html, .* or serve this folder/);
    assert.equal(await page.$eval('#with-sound', (b) => b.disabled), true);
    await page.close();
  });
});
