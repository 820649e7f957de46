// The web page over the whole show with sound at real time in headless Chromium, as a
// visitor would see it: how many of the show's changed pictures reached the screen, how
// many came late (more than one display frame after their sound), the worklet's underruns,
// how far each picture was from its sound by the AudioContext's output timestamp (p99),
// the browser's CPU (all its processes) against the show's length, and the page's size.
//
//   node bench/web.mjs        (bench/run web builds the page first)
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { openBrowser, openPage, percentile, site, waitFor } from '../tests/web/browser.mjs';

const ClockTicks = 100;  // USER_HZ: /proc's CPU times are in these

// CPU seconds of a process and all its descendants, from /proc.
function treeCpuSeconds(root) {
  const children = new Map();
  const times = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue;  // gone meanwhile
    }
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const pid = Number(entry), ppid = Number(fields[1]);
    times.set(pid, Number(fields[11]) + Number(fields[12]));
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(pid);
  }
  let ticks = 0;
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    ticks += times.get(pid) || 0;
    stack.push(...(children.get(pid) || []));
  }
  return ticks / ClockTicks;
}

function gzippedBytes(dir) {
  let total = 0;
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const file = path.join(dir, entry.name);
    if (entry.isDirectory()) total += gzippedBytes(file);
    else total += zlib.gzipSync(fs.readFileSync(file), { level: 9 }).length;
  }
  return total;
}

const session = await openBrowser();
try {
  const pid = session.browser.process().pid;
  const page = await openPage(session, '', { width: 1280, height: 960 });
  await waitFor(page, 'the start screen', () => !document.getElementById('with-sound').disabled);
  const cpuBefore = treeCpuSeconds(pid);
  const started = performance.now();
  await page.click('#with-sound');
  await waitFor(page, 'the show', () => window.ktorvRunning());
  await waitFor(page, 'the end of the show', () => !window.ktorvRunning(), 120000);
  const wall = (performance.now() - started) / 1000;
  const cpu = treeCpuSeconds(pid) - cpuBefore;
  const stats = await page.evaluate(() => window.ktorvStats);
  if (page.errors.length) throw new Error(`the page failed: ${page.errors.join('; ')}`);
  const p99 = percentile(stats.offsets, 99);
  const kb = Math.round(gzippedBytes(site) / 1000);
  console.log(`web       whole show in Chromium: ${stats.changedShown} of ${stats.changed} changed pictures shown, ` +
    `${stats.late} late, ${stats.underruns} audio underruns, picture and sound offset p99 ${p99.toFixed(1)} ms, ` +
    `CPU ${((100 * cpu) / wall).toFixed(0)} % of a core, page ${kb} KB gzipped`);
} finally {
  await session.close();
}
