// The page in headless Chromium at real time: what it shows and plays is the native
// capture's, at the right moments; the keys, the start screen and a hidden tab.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import {
  decodeIndexedPng, nativeRun, openBrowser, openPage, readFrameLog, sleep, tempDir, waitFor, wavData,
} from './browser.mjs';

const ShowSeconds = 64;

let session;
let reference;  // the native capture: frame log, sound, a folder for pictures
before(async () => {
  const dir = tempDir('reference');
  nativeRun(['NOSND', '--frame-log', path.join(dir, 'frames.tsv')]);
  nativeRun(['GUS', '--wav', path.join(dir, 'sound.wav')]);
  reference = { dir, frames: readFrameLog(path.join(dir, 'frames.tsv')), sound: wavData(path.join(dir, 'sound.wav')) };
  session = await openBrowser();
});
after(async () => {
  await session?.close();
  if (reference) fs.rmSync(reference.dir, { recursive: true, force: true });
});

const state = (page) => page.evaluate(async () => ({
  log: window.ktorvLog.length,
  last: window.ktorvLog[window.ktorvLog.length - 1] || null,
  sound: await window.ktorvSound(),
  running: window.ktorvRunning(),
  startScreen: !document.getElementById('start').hidden,
}));

// The canvas read back: its whole multiple, whether each picture pixel is a uniform block
// of that size, and the 320 x 200 picture as RGB.
const canvasPicture = (page) => page.evaluate(() => {
  const c = document.getElementById('picture');
  const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  const kx = c.width / 320, ky = c.height / 200;
  const rgb = new Array(320 * 200 * 3);
  let uniform = true;
  for (let y = 0; y < 200; y++) {
    for (let x = 0; x < 320; x++) {
      const at = ((y * ky) * c.width + x * kx) * 4;
      for (let dy = 0; dy < ky && uniform; dy++)
        for (let dx = 0; dx < kx; dx++) {
          const o = ((y * ky + dy) * c.width + x * kx + dx) * 4;
          if (data[o] !== data[at] || data[o + 1] !== data[at + 1] || data[o + 2] !== data[at + 2]) uniform = false;
        }
      rgb[(y * 320 + x) * 3] = data[at];
      rgb[(y * 320 + x) * 3 + 1] = data[at + 1];
      rgb[(y * 320 + x) * 3 + 2] = data[at + 2];
    }
  }
  return { kx, ky, uniform, rgb };
});

// The native program's picture of one refresh.
function nativePicture(refresh) {
  const dir = tempDir('png');
  nativeRun(['NOSND', '--png-dir', dir, '--frames', `${refresh}-${refresh}`]);
  const png = decodeIndexedPng(fs.readFileSync(path.join(dir, `${String(refresh).padStart(5, '0')}.png`)));
  fs.rmSync(dir, { recursive: true });
  return png;
}

describe('the whole show with sound, at real time', () => {
  let page;
  let downloads;
  before(async () => {
    downloads = tempDir('downloads');
    const cdp = await session.browser.target().createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    page = await openPage(session, '?start=GUS&sound-crc', { width: 1600, height: 1200 });
    await waitFor(page, 'the first pictures', () => window.ktorvLog.length > 100);
  });
  after(async () => {
    await page?.close();
    fs.rmSync(downloads, { recursive: true, force: true });
  });

  test('Space holds the picture and the sound; the canvas and the saved picture are the capture\'s', async () => {
    await sleep(6000);
    await page.keyboard.press('Space');
    await sleep(500);
    const paused = await state(page);
    await sleep(1500);
    const held = await state(page);
    assert.equal(held.log, paused.log, 'no picture while paused');
    assert.equal(held.sound.consumed, paused.sound.consumed, 'no sound while paused');

    const refresh = paused.last[0];
    const expected = nativePicture(refresh);
    const shown = await canvasPicture(page);
    assert.ok(Number.isInteger(shown.kx) && Number.isInteger(shown.ky), `whole multiple ${shown.kx} x ${shown.ky}`);
    assert.deepEqual([shown.kx, shown.ky], [5, 6]);
    assert.ok(shown.uniform, 'every picture pixel a uniform block');
    let differing = 0;
    for (let p = 0; p < 64000; p++) {
      const i = expected.pixels[p];
      for (let c = 0; c < 3; c++) if (shown.rgb[p * 3 + c] !== expected.palette[i * 3 + c]) differing++;
    }
    assert.equal(differing, 0, `canvas differs from refresh ${refresh}'s picture`);

    // The key, then the button that the mouse brings up.
    await page.keyboard.press('s');
    await page.mouse.move(800, 600);
    await page.click('#shot');
    for (const name of ['ktorv-0000.png', 'ktorv-0001.png']) {
      const file = path.join(downloads, name);
      for (let i = 0; i < 100 && !fs.existsSync(file); i++) await sleep(100);
      const saved = decodeIndexedPng(fs.readFileSync(file));
      assert.deepEqual([saved.width, saved.height], [320, 200]);
      assert.ok(saved.pixels.equals(expected.pixels), `${name}: indices`);
      assert.ok(saved.palette.equals(expected.palette), `${name}: colour table`);
    }

    await page.keyboard.press('Space');
    await sleep(1000);
    const going = await state(page);
    assert.ok(going.log > held.log && going.sound.consumed > held.sound.consumed, 'goes on after the pause');
  });

  test('a hidden page pauses and goes on when shown again', async () => {
    const other = await session.browser.newPage();
    await other.bringToFront();
    await sleep(500);
    const hidden = await state(page);
    await sleep(1500);
    const held = await state(page);
    assert.equal(await page.evaluate(() => document.visibilityState), 'hidden');
    assert.equal(held.sound.consumed, hidden.sound.consumed, 'no sound while hidden');
    assert.equal(held.log, hidden.log, 'no picture while hidden');
    await page.bringToFront();
    await other.close();
    await sleep(1000);
    const shown = await state(page);
    assert.ok(shown.log > held.log && shown.sound.consumed > held.sound.consumed, 'goes on when shown');
  });

  test('a page too busy to feed the sound: the sound stops, then goes on where it stopped', async () => {
    const before = await state(page);
    await page.evaluate(() => { const end = performance.now() + 600; while (performance.now() < end); });
    await sleep(1500);
    const after = await state(page);
    assert.ok(after.sound.underruns > before.sound.underruns, 'the sound ran dry');
    assert.ok(after.log > before.log && after.sound.consumed > before.sound.consumed, 'goes on');
  });

  test('every picture shown is the capture\'s, in order, not before its time; the sound is the capture\'s', async (t) => {
    try {
      await waitFor(page, 'the end of the show', () => !window.ktorvRunning(), (ShowSeconds + 30) * 1000);
    } catch (e) {
      const where = await page.evaluate(() => JSON.stringify({ ...window.ktorvStats, offsets: undefined }));
      throw new Error(`${e.message}: ${where}`);
    }
    const { log, timing, stats } = await page.evaluate(() => ({
      log: window.ktorvLog, timing: window.ktorvTiming, stats: window.ktorvStats,
    }));
    t.diagnostic(`${stats.shown} pictures shown, ${stats.late} late, ${stats.underruns} underruns (at ${stats.underrunsAt.join(', ')} ms)`);
    assert.deepEqual(page.errors, []);
    assert.ok(log.length > 3000, `${log.length} pictures shown`);
    let previous = -1;
    for (const [refresh, screen, palette] of log) {
      const line = reference.frames.get(refresh);
      assert.ok(line, `refresh ${refresh} is in the frame log`);
      assert.equal(screen, line.screen, `refresh ${refresh}: picture`);
      assert.equal(palette, line.palette, `refresh ${refresh}: colour table`);
      assert.ok(refresh > previous, `refresh ${refresh} after ${previous}`);
      previous = refresh;
    }
    for (const [refresh, due, shown] of timing) assert.ok(shown >= due, `refresh ${refresh} shown ${due - shown} ms early`);

    const native = reference.sound;
    assert.equal(stats.soundPlayed.consumed, native.length / 4, 'frames played');
    assert.equal(stats.soundPlayed.crc, zlib.crc32(native), 'sound played');
    // Back at the start screen.
    assert.equal(await page.evaluate(() => !document.getElementById('start').hidden), true);
  });
});

describe('the start screen and the scenes', () => {
  test('?from=credits shows the whole show\'s refreshes from the credits\' first', async () => {
    const first = [...reference.frames].find(([, l]) => l.scene === 'creditsScene')[0];
    const page = await openPage(session, '?start=NOSND&from=credits', { width: 640, height: 480 });
    await waitFor(page, 'the end of the show', () => window.ktorvLog.length > 0 && !window.ktorvRunning(), 60000);
    const log = await page.evaluate(() => window.ktorvLog);
    assert.deepEqual(page.errors, []);
    assert.equal(log[0][0], first, 'the credits\' first refresh comes first');
    for (const [refresh, screen, palette] of log) {
      const line = reference.frames.get(refresh);
      assert.ok(line && screen === line.screen && palette === line.palette, `refresh ${refresh}`);
      assert.equal(line.scene, 'creditsScene');
    }
    await page.close();
  });

  test('Esc ends the show and brings the start screen back; the show starts again from it', async () => {
    const page = await openPage(session, '', { width: 800, height: 600 });
    await waitFor(page, 'the start screen', () => !document.getElementById('silent').disabled);
    for (const button of ['#silent', '#with-sound']) {
      await page.click(button);
      await waitFor(page, 'pictures', () => window.ktorvLog.length > 20);
      assert.equal(await page.evaluate(() => document.getElementById('start').hidden), true);
      if (button === '#with-sound') {
        // After a silent show the page still gets the sound card it asks for.
        await waitFor(page, 'sound', async () => (await window.ktorvSound()).consumed > 0);
        // Only a page opened with ?sound-crc has the player keep the CRC of what it plays.
        assert.equal((await page.evaluate(() => window.ktorvSound())).crc, null, 'the sound\'s CRC kept unasked');
      }
      await page.keyboard.press('Escape');
      await waitFor(page, 'the start screen', () => !window.ktorvRunning() && !document.getElementById('start').hidden, 5000);
      const shown = await page.evaluate(() => window.ktorvLog.length);
      await sleep(300);
      assert.equal(await page.evaluate(() => window.ktorvLog.length), shown, 'nothing shown after Esc');
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('F, Alt+Enter and a double-click toggle fullscreen; the cursor is hidden while the show plays', async () => {
    const page = await openPage(session, '?start=NOSND', { width: 800, height: 600 });
    await waitFor(page, 'pictures', () => window.ktorvLog.length > 5);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('picture')).cursor), 'none');
    const fullscreen = () => page.evaluate(() => document.fullscreenElement !== null);
    const toggles = [
      () => page.keyboard.press('f'),
      async () => { await page.keyboard.down('Alt'); await page.keyboard.press('Enter'); await page.keyboard.up('Alt'); },
      () => page.mouse.click(400, 300, { clickCount: 2 }),
    ];
    for (const toggle of toggles) {
      const before = await fullscreen();
      await toggle();
      await sleep(300);
      assert.equal(await fullscreen(), !before);
    }
    assert.equal(await page.evaluate(() => window.ktorvRunning()), true);
    await page.close();
  });

  test('the picture is the largest 4:3 rectangle in the window, centred, from a whole multiple', async () => {
    const page = await openPage(session, '?start=NOSND', { width: 800, height: 600 });
    await waitFor(page, 'pictures', () => window.ktorvLog.length > 0);
    const cases = [
      // window, device pixel ratio -> picture rectangle in device pixels, canvas size
      { w: 800, h: 600, dpr: 1, rect: [0, 0, 800, 600], canvas: [640, 600] },
      { w: 1920, h: 1080, dpr: 1, rect: [240, 0, 1440, 1080], canvas: [1280, 1000] },
      { w: 600, h: 700, dpr: 1, rect: [0, 125, 600, 450], canvas: [320, 400] },
      { w: 1000, h: 600, dpr: 2, rect: [200, 0, 1600, 1200], canvas: [1600, 1200] },
      { w: 200, h: 100, dpr: 1, rect: [33, 0, 133, 99], canvas: [320, 200] },
    ];
    for (const c of cases) {
      await page.setViewport({ width: c.w, height: c.h, deviceScaleFactor: c.dpr });
      await sleep(200);
      const got = await page.evaluate((dpr) => {
        const canvas = document.getElementById('picture');
        const r = canvas.getBoundingClientRect();
        return { rect: [r.left, r.top, r.width, r.height].map((v) => Math.round(v * dpr)), canvas: [canvas.width, canvas.height] };
      }, c.dpr);
      assert.deepEqual(got, { rect: c.rect, canvas: c.canvas }, `${c.w} x ${c.h} at ${c.dpr}`);
    }
    await page.close();
  });

  test('a tap starts the show, later taps pause it and go on', async () => {
    const page = await openPage(session, '', { width: 800, height: 600 });
    await page.setViewport({ width: 800, height: 600, hasTouch: true, isMobile: true });
    await waitFor(page, 'the start screen', () => !document.getElementById('silent').disabled);
    const box = await (await page.$('#silent')).boundingBox();
    await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
    await waitFor(page, 'pictures', () => window.ktorvLog.length > 20);
    await page.touchscreen.tap(400, 300);
    await sleep(300);
    const paused = await page.evaluate(() => window.ktorvLog.length);
    await sleep(1000);
    assert.equal(await page.evaluate(() => window.ktorvLog.length), paused, 'paused');
    await sleep(600);  // not a double tap
    await page.touchscreen.tap(400, 300);
    await sleep(1000);
    assert.ok(await page.evaluate(() => window.ktorvLog.length) > paused, 'goes on');
    await page.close();
  });

  test('a scene the show does not know is named on the start screen', async () => {
    const page = await openPage(session, '?start=NOSND&from=nowhere', { width: 800, height: 600 });
    await waitFor(page, 'the start screen', () => !document.getElementById('message').hidden);
    assert.match(await page.$eval('#message', (m) => m.textContent), /--from needs a scene: title, .* or credits/);
    await page.close();
  });
});
