// The sound card's output on the audio thread. The page posts the show's sound as it is
// mixed (44,100 Hz signed 16-bit stereo, the context runs at the same rate) and this plays
// it sample for sample. It starts once a little sound is queued, and tells the page which
// context frame plays which frame of the show's sound (an anchor), so that the page can
// show each picture when its sound is heard. A queue that runs dry before the end is an
// underrun: silence until sound comes again, then a new anchor.
//
// The build joins this module and what it imports into one script, ktorv-audio.js, which
// loads both ways: as the AudioWorklet's module, and, where the browser has no AudioWorklet,
// as a classic script that the page runs on its own thread behind a ScriptProcessorNode,
// giving it what the worklet scope would (the base class with its port, registerProcessor,
// currentFrame): one player, and one record of what it played, on both paths.
import { crc32Samples } from './page/crc32.mjs';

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
    // CRC-32 (as zlib computes it) of the little-endian bytes played, for the tests that
    // check what was played against the native sound: kept only when the page asks for it.
    this.crc = options.processorOptions.crc ? 0 : null;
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
                                crc: this.crc, underruns: this.underruns });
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
      while (i < n && this.queued > 0) {
        const chunk = this.chunks[0];
        const from = this.offset;
        const frames = Math.min(n - i, (chunk.length - from) / 2);
        let at = from;
        for (let k = 0; k < frames; k++, i++) {
          left[i] = chunk[at++] / 32768;
          right[i] = chunk[at++] / 32768;
        }
        this.offset = at;
        if (this.crc !== null) this.crc = crc32Samples(chunk, from, at, this.crc);
        if (this.offset === chunk.length) {
          this.chunks.shift();
          this.offset = 0;
        }
        this.queued -= frames;
        this.consumed += frames;
      }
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
