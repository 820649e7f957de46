// The sound card's output on the audio thread. The page posts the show's sound as it is
// mixed (44,100 Hz signed 16-bit stereo, the context runs at the same rate) and this plays
// it sample for sample. It starts once a little sound is queued, and tells the page which
// context frame plays which frame of the show's sound (an anchor), so that the page can
// show each picture when its sound is heard. A queue that runs dry before the end is an
// underrun: silence until sound comes again, then a new anchor.
//
// Where the browser has no AudioWorklet, the page loads this same file as a classic script
// and runs the processor on its own thread behind a ScriptProcessorNode, giving it what the
// worklet scope would (the base class with its port, registerProcessor, currentFrame): one
// player, and one record of what it played, on both paths.
'use strict';

const CrcTable = (() => {
  const t = new Int32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c;
  }
  return t;
})();

class KtorvSound extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.startFrames = options.processorOptions.startFrames;
    this.chunks = [];     // Int16Array, interleaved stereo
    this.offset = 0;      // samples of chunks[0] already played
    this.queued = 0;      // frames waiting
    this.consumed = 0;    // frames of the show's sound played so far
    this.playing = false;
    this.ended = false;   // no more sound will come
    this.drained = false;
    this.underruns = 0;
    // CRC-32 (as zlib computes it) of the little-endian bytes played: what the page's
    // record of its sound is checked against.
    this.crc = -1;
    this.port.onmessage = (e) => {
      const m = e.data;
      if (m.samples) {
        this.chunks.push(m.samples);
        this.queued += m.samples.length / 2;
      } else if (m.end) {
        this.ended = true;
        if (!this.playing && this.queued === 0) this.drain();
      } else if (m.report !== undefined) {
        this.port.postMessage({ report: m.report, consumed: this.consumed, queued: this.queued,
                                crc: (this.crc ^ -1) >>> 0, underruns: this.underruns });
      }
    };
  }

  // All the sound there will be has been played.
  drain() {
    if (!this.drained) this.port.postMessage({ drained: true });
    this.drained = true;
  }

  process(inputs, outputs) {
    const left = outputs[0][0];
    const right = outputs[0][1] || left;
    const n = left.length;
    let i = 0;
    if (!this.playing && this.queued > 0 && (this.queued >= this.startFrames || this.ended)) {
      this.playing = true;
      this.port.postMessage({ anchor: { s: this.consumed, f: currentFrame } });
    }
    if (this.playing) {
      let crc = this.crc;
      while (i < n && this.queued > 0) {
        const chunk = this.chunks[0];
        const l = chunk[this.offset];
        const r = chunk[this.offset + 1];
        left[i] = l / 32768;
        right[i] = r / 32768;
        crc = CrcTable[(crc ^ l) & 0xff] ^ (crc >>> 8);
        crc = CrcTable[(crc ^ (l >> 8)) & 0xff] ^ (crc >>> 8);
        crc = CrcTable[(crc ^ r) & 0xff] ^ (crc >>> 8);
        crc = CrcTable[(crc ^ (r >> 8)) & 0xff] ^ (crc >>> 8);
        this.offset += 2;
        if (this.offset === chunk.length) {
          this.chunks.shift();
          this.offset = 0;
        }
        this.queued--;
        this.consumed++;
        i++;
      }
      this.crc = crc;
      if (i < n) {
        this.playing = false;
        if (this.ended) {
          this.drain();
        } else {
          this.underruns++;
          this.port.postMessage({ underrun: this.underruns, at: this.consumed });
        }
      }
    }
    for (; i < n; i++) left[i] = right[i] = 0;
    return true;
  }
}

registerProcessor('ktorv-sound', KtorvSound);
