// CRC-32 as zlib computes it (reflected, polynomial EDB88320h), so that what the page
// records can be checked against the native frame log and WAV file with any zlib: the PNG
// writer's chunks and the sound player's record of what it played.

const Crc32Table = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c;
  }
  return t;
})();

// The CRC of bytes following on from the CRC crc of what came before them (0 for none), as
// zlib's crc32(crc, bytes).
export function crc32(bytes, crc = 0) {
  let c = ~crc;
  for (let i = 0; i < bytes.length; i++) c = Crc32Table[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

// The same over 16-bit samples, each as its two little-endian bytes (a WAV file's order,
// whatever the machine's own): samples[start] up to samples[end - 1].
export function crc32Samples(samples, start, end, crc = 0) {
  let c = ~crc;
  for (let i = start; i < end; i++) {
    const s = samples[i];
    c = Crc32Table[(c ^ s) & 0xff] ^ (c >>> 8);
    c = Crc32Table[(c ^ (s >> 8)) & 0xff] ^ (c >>> 8);
  }
  return ~c >>> 0;
}
