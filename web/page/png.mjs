// A picture as the native F12 saves it: an 8-bit indexed 320 x 200 PNG whose palette is
// the colour table widened to 8 bits.
import { crc32 } from './crc32.mjs';
import { widenDac } from './dac.mjs';

// Length, type, data, and the CRC of type and data.
function pngChunk(type, data) {
  const chunk = new Uint8Array(12 + data.length);
  const view = new DataView(chunk.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i++) chunk[4 + i] = type.charCodeAt(i);
  chunk.set(data, 8);
  view.setUint32(8 + data.length, crc32(chunk.subarray(4, 8 + data.length)));
  return chunk;
}

// Resolves to the PNG file as a Blob.
export async function indexedPng(screen, palette) {
  const header = new Uint8Array(13);
  const hv = new DataView(header.buffer);
  hv.setUint32(0, 320);
  hv.setUint32(4, 200);
  header.set([8, 3, 0, 0, 0], 8);  // 8 bits, palette, deflate, no filter method, no interlace
  const plte = new Uint8Array(768);
  for (let i = 0; i < 768; i++) plte[i] = widenDac(palette[i]);
  const rows = new Uint8Array(200 * 321);  // each row: filter type 0, then its 320 indices
  for (let y = 0; y < 200; y++) rows.set(screen.subarray(y * 320, y * 320 + 320), y * 321 + 1);
  const zlib = new Uint8Array(await new Response(
    new Blob([rows]).stream().pipeThrough(new CompressionStream('deflate'))).arrayBuffer());
  const signature = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return new Blob([signature, pngChunk('IHDR', header), pngChunk('PLTE', plte), pngChunk('IDAT', zlib),
                   pngChunk('IEND', new Uint8Array(0))], { type: 'image/png' });
}
