// The web page with sound at real time in each browser engine (Debian's Chromium and
// Firefox ESR, WebKitGTK's MiniBrowser), as a visitor would see it, from a click on "with
// sound" in a fresh profile: how many of the show's changed pictures reached the screen, how
// many came late (more than one display frame after their sound), the sound's underruns,
// how far each picture was from its sound by the AudioContext's output timestamp (p99), and
// the CPU of the browser's processes against the show's length, over the whole show in each.
// Firefox and WebKit play through a PulseAudio null sink of the bench's own, WebKit on a
// virtual display of its own (the X server's CPU is not counted). Then the page's size
// gzipped: the single file and the folder.
//
//   node bench/web.mjs [ENGINE...]      (bench/run web builds the page first)
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { Engines, openEngine, percentile, processTree, singleFile, site, waitFor } from '../tests/web/browser.mjs';
import { serveFolder } from '../scripts/serve-web.mjs';
import { startSoundServer } from '../tests/web/sound-server.mjs';

const ClockTicks = 100;  // USER_HZ: /proc's CPU times are in these

const cpuSeconds = (pid) => processTree(pid).reduce((sum, p) => sum + p.cpuTicks, 0) / ClockTicks;

function gzippedBytes(file) {
  if (!fs.statSync(file).isDirectory()) return zlib.gzipSync(fs.readFileSync(file), { level: 9 }).length;
  return fs.readdirSync(file).reduce((sum, name) => sum + gzippedBytes(path.join(file, name)), 0);
}

async function measure(engine, url, env) {
  const browser = await openEngine(engine, { env });
  try {
    const page = await browser.open(url, { width: 1280, height: 960 });
    await waitFor(page, 'the start screen', () => !document.getElementById('with-sound').disabled);
    const cpuBefore = cpuSeconds(browser.pid);
    const started = performance.now();
    await page.click('#with-sound');
    await waitFor(page, 'the end of the show', () => window.ktorvLog.length > 0 && !window.ktorvRunning()
      || !document.getElementById('message').hidden, 150000);
    const wall = (performance.now() - started) / 1000;
    const cpu = cpuSeconds(browser.pid) - cpuBefore;
    const { stats, message } = await page.evaluate(() => ({
      stats: window.ktorvStats, message: document.getElementById('message').textContent,
    }));
    const errors = await page.errors();
    if (message || errors.length) throw new Error(`the page failed: ${[message, ...errors].join('; ')}`);
    const p99 = percentile(stats.offsets, 99);
    const player = stats.player ? ` through ${stats.player}` : '';
    return `web ${engine.padEnd(9)}whole show (${wall.toFixed(1)} s)${player}: ${stats.changedShown} of ${stats.changed} changed pictures shown, ` +
      `${stats.late} late, ${stats.underruns} audio underruns, picture and sound offset p99 ${p99.toFixed(1)} ms, ` +
      `CPU ${((100 * cpu) / wall).toFixed(0)} % of a core`;
  } finally {
    await browser.close();
  }
}

const engines = process.argv.slice(2).length ? process.argv.slice(2) : Engines;
const soundServer = await startSoundServer();
const { server, url } = await serveFolder(site, 8170, 8269);
let failed = false;
try {
  for (const engine of engines) {
    try {
      console.log(await measure(engine, url, soundServer.env));
    } catch (e) {
      failed = true;
      console.log(`web ${engine.padEnd(9)}failed: ${e.message}`);
    }
  }
} finally {
  server.close();
  await soundServer.stop();
}
const kb = (bytes) => `${Math.round(bytes / 1000)} KB`;
const single = fs.existsSync(singleFile) ? `${kb(gzippedBytes(singleFile))} gzipped` : 'not built';
console.log(`web size     single file ktorv.html ${single}, folder ${kb(gzippedBytes(site))} gzipped`);
process.exitCode = failed ? 1 : 0;
