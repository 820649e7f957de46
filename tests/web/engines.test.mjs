// The page in each browser engine people use: Chromium, Firefox ESR and WebKitGTK's
// MiniBrowser, each a fresh profile whose first click on "with sound" (the driver's own
// click, as a person's) must play. Opened the three ways people open it: the folder served
// on loopback, the single file from disk, and the folder on an address that is not loopback
// (no secure context, so no AudioWorklet). Each plays the credits with sound; every picture
// shown must be the native capture's, in order, and the sound played the native sound of the
// same span, sample for sample. Firefox and WebKit play through a sound server of the
// tests' own.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import zlib from 'node:zlib';
import {
  Engines, nativeRun, nonLoopbackAddress, openEngine, readFrameLog, serveOnAddress, singleFile, site, tempDir,
  waitFor, wavData,
} from './browser.mjs';
import { serveFolder } from '../../scripts/serve-web.mjs';
import { startSoundServer } from './sound-server.mjs';

// The show's last scene: the shortest span that plays to the show's end.
const Scene = 'credits';
const SpanSeconds = 60;  // enough for the fast run up to the scene and the scene itself

let reference;  // the native capture: the whole show's frame log, the credits' sound
let soundServer;
// The ways the page is opened; before() finds their addresses.
const Ways = [
  { id: 'loopback', title: 'the folder served on loopback', secure: true, player: 'AudioWorklet' },
  { id: 'file', title: 'the single file from disk', secure: true, player: 'AudioWorklet' },
  { id: 'open', title: 'the folder served on the machine\'s own address, not a secure context', secure: false,
    player: 'ScriptProcessor' },
];
const urls = {};
const closers = [];

before(async () => {
  const dir = tempDir('engines');
  closers.push(() => fs.rmSync(dir, { recursive: true, force: true }));
  nativeRun(['NOSND', '--frame-log', path.join(dir, 'frames.tsv')]);
  nativeRun(['GUS', '--from', Scene, '--wav', path.join(dir, 'sound.wav')]);
  reference = { frames: readFrameLog(path.join(dir, 'frames.tsv')), sound: wavData(path.join(dir, 'sound.wav')) };
  soundServer = await startSoundServer();
  closers.push(() => soundServer.stop());

  const loopback = await serveFolder(site, 8270, 8369);
  closers.push(() => loopback.server.close());
  const own = nonLoopbackAddress();
  closers.push(() => own.release());
  const open = await serveOnAddress(site, own.address);
  closers.push(() => open.server.close());
  urls.loopback = loopback.url;
  urls.file = pathToFileURL(singleFile).href;
  urls.open = open.url;
});

after(async () => {
  for (const close of closers.reverse()) await close();
});

// Plays the scene with sound from a click in a fresh profile and checks what it showed and
// played against the capture.
async function playsTheCapture(engine, way) {
  if (way.id === 'file') assert.ok(fs.existsSync(singleFile), `${singleFile} is not built`);
  const browser = await openEngine(engine, { env: soundServer.env });
  try {
    const page = await browser.open(`${urls[way.id]}?from=${Scene}&sound-crc`);
    await waitFor(page, 'the start screen', () => !document.getElementById('with-sound').disabled, 30000);
    assert.equal(await page.evaluate(() => window.isSecureContext), way.secure, 'secure context');
    await page.click('#with-sound');
    // Part way: what the page says it has played so far is the capture's sound so far.
    await waitFor(page, 'two seconds of sound', async () => !document.getElementById('message').hidden
      || ((await window.ktorvSound()) || { consumed: 0 }).consumed > 2 * 44100, SpanSeconds * 1000);
    const message = await page.evaluate(() => document.getElementById('message').textContent);
    assert.equal(message, '', 'the page gave up');
    const sofar = await page.evaluate(() => window.ktorvSound());
    assert.ok(sofar && sofar.consumed > 0, `sound played so far: ${JSON.stringify(sofar)}`);
    assert.ok(sofar.consumed * 4 <= reference.sound.length, 'no more sound than the capture has');
    assert.equal(sofar.crc, zlib.crc32(reference.sound.subarray(0, sofar.consumed * 4)),
      `the first ${sofar.consumed} frames played`);

    await waitFor(page, 'the end of the show', () => !window.ktorvRunning(), SpanSeconds * 1000);
    const { log, stats, startScreen, text } = await page.evaluate(() => ({
      log: window.ktorvLog,
      stats: { ...window.ktorvStats, offsets: undefined, underrunsAt: undefined },
      startScreen: !document.getElementById('start').hidden,
      text: document.getElementById('message').textContent,
    }));
    assert.deepEqual(await page.errors(), []);
    assert.ok(startScreen && text === '', `back at the start screen with no message (${text})`);
    // The scene changes its picture at every other refresh, 600 times.
    assert.ok(log.length > 100, `${log.length} pictures shown`);
    let previous = -1;
    for (const [refresh, screen, palette] of log) {
      const line = reference.frames.get(refresh);
      assert.ok(line, `refresh ${refresh} is in the frame log`);
      assert.equal(line.scene, 'creditsScene', `refresh ${refresh}: the scene`);
      assert.ok(screen === line.screen && palette === line.palette, `refresh ${refresh}: picture and colour table`);
      assert.ok(refresh > previous, `refresh ${refresh} after ${previous}`);
      previous = refresh;
    }
    assert.equal(stats.sound, true);
    assert.equal(stats.player, way.player, 'the sound player');
    assert.ok(stats.soundPlayed, 'the page reports the sound it played');
    assert.equal(stats.soundPlayed.consumed, reference.sound.length / 4, 'frames played');
    assert.equal(stats.soundPlayed.crc, zlib.crc32(reference.sound), 'the sound played');
    await page.close();
  } finally {
    await browser.close();
  }
}

for (const engine of Engines) {
  describe(engine, () => {
    for (const way of Ways) {
      test(`${way.title}: a fresh profile's first click on "with sound" plays the ${Scene}, pictures and sound the capture's`,
        () => playsTheCapture(engine, way));
    }
  });
}
