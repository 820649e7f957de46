// The picture on the page: each refresh's 320 x 200 palette indices through its colour
// table into a hidden canvas of that size, then drawn at a whole multiple into the page's
// canvas, which the browser resamples smoothly to the largest 4:3 rectangle in the window.
import { widenDac } from './dac.mjs';

const canvas = document.getElementById('picture');
const pauseSign = document.getElementById('pause-sign');
const context2d = canvas.getContext('2d', { alpha: false });
const source = document.createElement('canvas');
source.width = 320;
source.height = 200;
const sourceContext = source.getContext('2d', { alpha: false });
const sourceImage = sourceContext.createImageData(320, 200);
const sourcePixels = new Uint32Array(sourceImage.data.buffer);
const colours = new Uint32Array(256);

// The picture drawn last, drawn again at a new size.
let drawn = null;

export function layout() {
  const dpr = window.devicePixelRatio || 1;
  const width = Math.round(window.innerWidth * dpr);
  const height = Math.round(window.innerHeight * dpr);
  // The largest 4:3 rectangle in the window, in device pixels, centred.
  let w = Math.min(width, Math.floor((height * 4) / 3));
  let h = Math.floor((w * 3) / 4);
  w = Math.max(w, 1);
  h = Math.max(h, 1);
  // Sharp: a whole multiple of the picture in each direction, the largest that fits (at
  // least one), so that every VGA row and column is the same size; the browser's smooth
  // resample to the rectangle then blends only where two of them meet.
  const kx = Math.max(1, Math.floor(w / 320));
  const ky = Math.max(1, Math.floor(h / 200));
  if (canvas.width !== 320 * kx || canvas.height !== 200 * ky) {
    canvas.width = 320 * kx;
    canvas.height = 200 * ky;
  }
  canvas.style.width = `${w / dpr}px`;
  canvas.style.height = `${h / dpr}px`;
  canvas.style.left = `${Math.floor((width - w) / 2) / dpr}px`;
  canvas.style.top = `${Math.floor((height - h) / 2) / dpr}px`;
  if (drawn) drawPicture(drawn.screen, drawn.palette);
}

// A black picture until the first refresh is due; nothing to draw again before it.
export function clearPicture() {
  drawn = null;
  context2d.fillStyle = '#000';
  context2d.fillRect(0, 0, canvas.width, canvas.height);
}

// screen and palette stay the caller's: they are drawn again from them after a resize.
export function drawPicture(screen, palette) {
  drawn = { screen, palette };
  for (let i = 0; i < 256; i++) {
    const r = palette[i * 3], g = palette[i * 3 + 1], b = palette[i * 3 + 2];
    colours[i] = (0xff000000 | (widenDac(b) << 16) | (widenDac(g) << 8) | widenDac(r)) >>> 0;
  }
  for (let p = 0; p < 64000; p++) sourcePixels[p] = colours[screen[p]];
  sourceContext.putImageData(sourceImage, 0, 0);
  context2d.imageSmoothingEnabled = false;
  context2d.drawImage(source, 0, 0, canvas.width, canvas.height);
}

// On the page beside the picture, never in it: a saved picture is the show's own.
export function showPauseSign(shown) {
  pauseSign.hidden = !shown;
}
