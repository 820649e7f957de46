// What the page's tests and benchmark share: Debian's Chromium, headless, driven by
// puppeteer-core over the site served on loopback; the native program's captures to compare
// with; and a decoder for the indexed PNG files both write.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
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
export const TimerHz = 1193181;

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
