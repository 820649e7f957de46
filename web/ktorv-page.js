// The page around the show: the start screen, the clocks the machine runs by, the pictures
// and the sound.
//
// The machine (ktorv.wasm) runs ahead of the listener by a short lead and suspends at its
// one wait while it is further ahead (see platform/web_host.cpp). Everything it makes is
// stamped with its machine cycle: pictures wait here in a queue, the sound in the sound
// player's. With sound, the clock is the AudioContext's: the player says which context frame
// plays which frame of the show's sound, and the context's output timestamp says when a
// context frame is heard, so each picture is due when the sound of its cycle is heard.
// Silent, the clock is the performance clock. At each display frame the newest picture that
// is due goes on screen.
//
// The sound player (ktorv-audio.js) runs as an AudioWorklet where the browser has one, and
// otherwise, the same code, on the page's own thread behind a ScriptProcessorNode: browsers
// offer AudioWorklet only to secure contexts (https or loopback) and recent engines.
//
// The page's files come from the folder (manifest.json lists them, the wasm first) or, in
// the single file ktorv.html, from window.ktorvBundle, which holds them all.
//
// Every way that loading or starting can fail ends on the start screen with one sentence
// saying what happened and what to do, and leaves the page ready to try again.
'use strict';

(() => {
  const TimerHz = 1193181;
  const AudioRate = 44100;
  const LeadMs = 150;          // the machine's lead over what the player has played,
  const LeadStepMs = 50;       // grown by this at each underrun (a page often held up)
  const LeadMostMs = 500;      // up to this
  const SlackMs = 8;           // how much show a wake-up computes before it waits again
  const StartMs = 60;          // sound queued before the player starts (again)
  const FlushFrames = 4096;    // sound sent on to the player at least this often
  const PictureSlots = 64;     // pictures waiting for their time: 0.9 s of refreshes
  const StaleStampMs = 250;    // an output timestamp older than this is not the sound's now
  const PointerShowMs = 2000;  // the cursor and the picture's buttons after the mouse moves
  const SoundNoticeMs = 400;   // "starting the sound…" once the sound takes this long
  const SoundLimitMs = 10000;  // the sound has not started: say so, offer silent
  // The ScriptProcessor's block; the page's thread fills it about two blocks before it is
  // heard, so its lead and its start are that much longer than the worklet's.
  const ScriptBlockFrames = 2048;
  const ScriptLeadMs = LeadMs + (2 * ScriptBlockFrames * 1000) / AudioRate;
  const ReadyText = 'A demo in 320 × 200 with 256 colours.';
  const KeyHints = 'Space: pause · F or double-click: fullscreen · S: save the picture · Esc: end';
  const TouchHints = 'Tap to pause, tap again to go on.';
  const MusicFile = 'demo.uni';

  const params = new URLSearchParams(location.search);
  const $ = (id) => document.getElementById(id);
  const startScreen = $('start');
  const statusLine = $('status');
  const progressBar = $('progress');
  const keysLine = $('keys');
  const message = $('message');
  const sentenceLine = $('sentence');
  const detailLines = $('detail');
  const canvas = $('picture');
  const pauseSign = $('pause-sign');
  const tools = $('tools');
  const soundButton = $('with-sound');
  const silentButton = $('silent');
  const context2d = canvas.getContext('2d', { alpha: false });
  // The picture at 320 x 200, through its colour table; drawn to the canvas at a whole multiple.
  const source = document.createElement('canvas');
  source.width = 320;
  source.height = 200;
  const sourceContext = source.getContext('2d', { alpha: false });
  const sourceImage = sourceContext.createImageData(320, 200);
  const sourcePixels = new Uint32Array(sourceImage.data.buffer);

  // The record of what the page showed and played, for the tests and the benchmark.
  window.ktorvLog = [];     // [refresh, screenCrc32, paletteCrc32] per picture shown
  window.ktorvTiming = [];  // [refresh, due ms, shown ms] per picture shown
  window.ktorvStats = null;

  let audio = null;         // { context, player } once sound was asked for: one context a page
  let show = null;          // the show running now
  let attempt = null;       // the start under way, from the click to the show's end

  // A failure told to the person at the page: one sentence, what happened and what to do,
  // and for a bug report the lines the show wrote.
  class PageFailure extends Error {
    constructor(sentence, { detail = '', silent = false } = {}) {
      super(sentence);
      this.sentence = sentence;
      this.detail = detail;
      this.silent = silent;   // the sentence offers the silent show: its button has the focus
    }
  }
  // A start given up for another (silent chosen while the sound was starting, or Esc).
  class Cancelled extends Error {}

  const fetchFailure = (name, why) =>
    new PageFailure(`The page could not fetch ${name} (${why}): check the connection or the server, then choose again.`);
  const soundRefused = (e) => new PageFailure(
    `The browser did not allow this page to play sound${e && e.message ? ` (${e.message})` : ''}: allow sound for this site and choose “with sound” again, or choose “silent”.`,
    { silent: true });

  // ---------------------------------------------------------------------------------------
  // One run of the show.
  class Show {
    constructor(withSound) {
      this.withSound = withSound;
      this.machine = null;
      this.crashed = null;    // rejects when the machine aborts
      this.stopping = false;
      this.userPaused = false;
      this.hiddenPaused = false;
      this.waker = null;
      this.timer = 0;
      this.output = [];       // the show's console lines and error lines
      // Pictures between their scan-out and their time.
      this.slots = Array.from({ length: PictureSlots }, () => ({
        number: 0, cycle: 0, screen: new Uint8Array(64000), palette: new Uint8Array(768),
        screenCrc: 0, paletteCrc: 0, changed: false,
      }));
      this.head = 0;          // oldest waiting
      this.count = 0;
      this.previousCrcs = null;
      this.shown = { number: -1, screen: new Uint8Array(64000), palette: new Uint8Array(768) };
      // The silent clock: cycle c0 at performance time t0 (pauses move t0 on). It starts
      // with the first display frame after the first picture, which that frame shows.
      this.clock = null;
      this.firstCycle = null;
      this.pausedAt = 0;
      // The sound: cycle of the show's sound frame 0, frames sent, the player's anchor.
      this.node = null;
      this.soundEnded = false;
      this.streamCycle0 = null;
      this.sentFrames = 0;
      this.pending = [];
      this.pendingFrames = 0;
      this.anchor = null;
      this.playedBeforeAnchor = 0;
      this.leadMs = LeadMs;
      this.drained = null;
      this.isDrained = false;
      this.reports = new Map();
      this.stats = {
        sound: withSound, player: null, pictures: 0, changed: 0, shown: 0, changedShown: 0, dropped: 0,
        late: 0, underruns: 0, underrunsAt: [], offsets: [], soundPlayed: null, outputLatency: 0, displayFrames: 0,
      };
      window.ktorvStats = this.stats;
      this.startedAt = performance.now();
    }

    paused() { return this.userPaused || this.hiddenPaused; }

    // -- the machine's side (Module.ktorvHost) --
    paceMs(cycle) {
      if (this.stopping) return 0;
      if (this.paused()) return Infinity;
      const ahead = this.aheadMs(cycle);
      return ahead > this.leadMs ? ahead - this.leadMs + SlackMs : 0;
    }

    aheadMs(cycle) {
      const now = performance.now();
      if (!this.withSound) {
        // Until the first display frame starts the clock, as if it started now.
        if (!this.clock) return this.firstCycle === null ? 0 : ((cycle - this.firstCycle) / TimerHz) * 1000;
        return ((cycle - this.clock.c0) / TimerHz) * 1000 - (now - this.clock.t0);
      }
      if (this.streamCycle0 === null) return 0;  // no sound made yet
      const made = ((cycle - this.streamCycle0) * AudioRate) / TimerHz;
      return ((made - this.playedFrames()) / AudioRate) * 1000;
    }

    // Frames of the show's sound the player has played by now, as the render clock says.
    playedFrames() {
      if (!this.anchor) return this.playedBeforeAnchor;  // not started, or starting again
      const played = this.anchor.s + audio.context.currentTime * AudioRate - this.anchor.f;
      return Math.max(this.anchor.s, Math.min(played, this.sentFrames));
    }

    wait(ms, wakeUp) {
      this.flushSound();
      this.waker = wakeUp;
      if (ms !== Infinity) this.timer = setTimeout(() => this.wake(), ms);
    }

    wake() {
      clearTimeout(this.timer);
      const w = this.waker;
      this.waker = null;
      if (w) w();
    }

    picture(number, cycle, screen, palette, screenCrc, paletteCrc) {
      if (this.count === PictureSlots) {  // the oldest was never due in time
        this.head = (this.head + 1) % PictureSlots;
        this.count--;
        this.stats.dropped++;
      }
      const slot = this.slots[(this.head + this.count) % PictureSlots];
      this.count++;
      slot.number = number;
      slot.cycle = cycle;
      if (this.firstCycle === null) this.firstCycle = cycle;
      slot.screen.set(screen);
      slot.palette.set(palette);
      slot.screenCrc = screenCrc;
      slot.paletteCrc = paletteCrc;
      const p = this.previousCrcs;
      slot.changed = !p || p[0] !== screenCrc || p[1] !== paletteCrc;
      this.previousCrcs = [screenCrc, paletteCrc];
      this.stats.pictures++;
      if (slot.changed) this.stats.changed++;
    }

    audioOpen() { return this.withSound && this.node !== null; }

    audio(samples, cycle) {
      const copy = samples.slice();
      const frames = copy.length / 2;
      this.sentFrames += frames;
      // The sound written so far reaches up to this cycle.
      if (this.streamCycle0 === null) this.streamCycle0 = cycle - (this.sentFrames * TimerHz) / AudioRate;
      this.pending.push(copy);
      this.pendingFrames += frames;
      if (this.pendingFrames >= FlushFrames) this.flushSound();
    }

    // No more sound will come. The show's own failure paths may end without closing the
    // sound card (a module that does not load gives the timer back and no more), so the
    // page says it too once the machine has returned.
    audioClose() {
      this.flushSound();
      if (this.node && !this.soundEnded) this.node.port.postMessage({ end: true });
      this.soundEnded = true;
    }

    flushSound() {
      if (!this.node) return;
      for (const samples of this.pending) this.node.port.postMessage({ samples }, [samples.buffer]);
      this.pending = [];
      this.pendingFrames = 0;
    }

    // -- the sound player --
    connectSound(player) {
      this.node = player.makeNode({ startFrames: Math.round(((StartMs + player.startExtraMs) * AudioRate) / 1000) });
      this.leadMs = player.leadMs;
      this.stats.player = player.kind;
      this.node.port.onmessage = (e) => this.fromPlayer(e.data);
      this.node.connect(audio.context.destination);
    }

    fromPlayer(m) {
      if (m.anchor) {
        this.anchor = m.anchor;
      } else if (m.underrun) {
        // The pictures wait for the sound to go on; the machine goes on from what was played.
        this.anchor = null;
        this.playedBeforeAnchor = m.at;
        this.stats.underruns = m.underrun;
        this.stats.underrunsAt.push(Math.round(performance.now() - this.startedAt));
        this.leadMs = Math.min(LeadMostMs, this.leadMs + LeadStepMs);
      } else if (m.drained) {
        this.isDrained = true;
        if (this.drained) this.drained();
      } else if (m.report !== undefined) {
        const resolve = this.reports.get(m.report);
        this.reports.delete(m.report);
        if (resolve) resolve(m);
      }
    }

    soundReport() {
      if (!this.node) return Promise.resolve(null);
      const id = this.reports.size + Math.random();
      return new Promise((resolve) => {
        this.reports.set(id, resolve);
        this.node.port.postMessage({ report: id });
      });
    }

    disconnectSound() {
      if (!this.node) return;
      this.node.port.onmessage = null;
      this.node.disconnect();
      this.node = null;
      for (const resolve of this.reports.values()) resolve(null);
      this.reports.clear();
    }

    // -- time --
    // The performance time at which the picture of this cycle is due, or null while the
    // clock that says so does not run yet.
    dueMs(cycle) {
      if (!this.withSound) {
        if (!this.clock) return null;
        return this.clock.t0 + ((cycle - this.clock.c0) / TimerHz) * 1000;
      }
      if (!this.anchor || this.streamCycle0 === null) return null;
      const ctx = audio.context;
      const frame = this.anchor.f + ((cycle - this.streamCycle0) * AudioRate) / TimerHz - this.anchor.s;
      const now = performance.now();
      // The timestamp is of the sample being heard now; one far from now is left over from
      // before a pause. Older engines have none.
      const stamp = ctx.getOutputTimestamp ? ctx.getOutputTimestamp() : null;
      if (stamp && stamp.performanceTime > 0 && Math.abs(now - stamp.performanceTime) < StaleStampMs)
        return stamp.performanceTime + (frame / AudioRate - stamp.contextTime) * 1000;
      // No output timestamp to go by: the render clock and the latencies the context reports.
      const latency = (ctx.outputLatency || 0) + (ctx.baseLatency || 0);
      return now + (frame / AudioRate + latency - ctx.currentTime) * 1000;
    }

    // At a display frame: the newest picture that is due goes on screen.
    displayFrame(frameTime) {
      if (this.paused() || this.stopping) return;
      this.stats.displayFrames++;
      if (!this.withSound && !this.clock && this.count > 0) {
        this.clock = { t0: frameTime, c0: this.slots[this.head].cycle };
        this.wake();
      }
      let pick = null;
      let pickDue = 0;
      while (this.count > 0) {
        const slot = this.slots[this.head];
        const due = this.dueMs(slot.cycle);
        if (due === null || due > frameTime) break;
        pick = slot;
        pickDue = due;
        this.head = (this.head + 1) % PictureSlots;
        this.count--;
      }
      if (!pick) return;
      const s = this.shown;
      s.number = pick.number;
      s.screen.set(pick.screen);
      s.palette.set(pick.palette);
      drawPicture(s.screen, s.palette);
      window.ktorvLog.push([pick.number, pick.screenCrc, pick.paletteCrc]);
      window.ktorvTiming.push([pick.number, pickDue, frameTime]);
      const st = this.stats;
      st.shown++;
      if (pick.changed) st.changedShown++;
      const offset = frameTime - pickDue;
      st.offsets.push(offset);
      if (offset > 1000 / 60) st.late++;
    }

    // -- the user's side --
    setPaused(user, hidden) {
      const was = this.paused();
      this.userPaused = user;
      this.hiddenPaused = hidden;
      const now = this.paused();
      pauseSign.hidden = !this.userPaused || this.stopping;
      if (was === now || this.stopping) return;
      if (this.withSound) {
        if (now) audio.context.suspend();
        else audio.context.resume();
      } else if (now) {
        this.pausedAt = performance.now();
      } else if (this.clock) {
        this.clock.t0 += performance.now() - this.pausedAt;
      }
      if (!now) this.wake();
    }

    stop() {
      if (this.stopping) return;
      this.stopping = true;
      pauseSign.hidden = true;
      try {
        if (this.machine) this.machine._ktorv_stop();
      } catch { /* a machine that aborted has stopped already */ }
      this.disconnectSound();
      if (this.withSound && audio && audio.context.state === 'suspended') audio.context.resume().catch(() => {});
      if (this.drained) this.drained();
      this.wake();
    }

    // After the show's last wait: its last pictures and sound still to come.
    async playOut() {
      if (this.stopping) return;
      if (this.withSound && this.node && !this.isDrained) {
        const drained = new Promise((resolve) => { this.drained = resolve; });
        this.audioClose();
        await drained;
      }
      while (!this.stopping && this.count > 0) await delay(50);
    }
  }

  // ---------------------------------------------------------------------------------------
  // Pictures.
  function layout() {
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
    if (show && show.shown.number >= 0) drawPicture(show.shown.screen, show.shown.palette);
  }

  function drawPicture(screen, palette) {
    // (c << 2) | (c >> 4) spreads the DAC's six bits over eight.
    const colours = new Uint32Array(256);
    for (let i = 0; i < 256; i++) {
      const r = palette[i * 3], g = palette[i * 3 + 1], b = palette[i * 3 + 2];
      colours[i] = (0xff000000 | (widen(b) << 16) | (widen(g) << 8) | widen(r)) >>> 0;
    }
    for (let p = 0; p < 64000; p++) sourcePixels[p] = colours[screen[p]];
    sourceContext.putImageData(sourceImage, 0, 0);
    context2d.imageSmoothingEnabled = false;
    context2d.drawImage(source, 0, 0, canvas.width, canvas.height);
  }

  function widen(c) { return (c << 2) | (c >> 4); }

  function onAnimationFrame(time) {
    if (!show) return;
    requestAnimationFrame(onAnimationFrame);
    show.displayFrame(time);
  }

  // ---------------------------------------------------------------------------------------
  // The picture on screen as the native F12 saves it: an 8-bit indexed 320 x 200 PNG whose
  // palette is the colour table widened to 8 bits.
  const PngCrcTable = (() => {
    const t = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      t[n] = c >>> 0;
    }
    return t;
  })();

  function pngChunk(type, data) {
    const chunk = new Uint8Array(12 + data.length);
    const view = new DataView(chunk.buffer);
    view.setUint32(0, data.length);
    for (let i = 0; i < 4; i++) chunk[4 + i] = type.charCodeAt(i);
    chunk.set(data, 8);
    let c = 0xffffffff;
    for (let i = 4; i < 8 + data.length; i++) c = PngCrcTable[(c ^ chunk[i]) & 0xff] ^ (c >>> 8);
    view.setUint32(8 + data.length, (c ^ 0xffffffff) >>> 0);
    return chunk;
  }

  async function indexedPng(screen, palette) {
    const header = new Uint8Array(13);
    const hv = new DataView(header.buffer);
    hv.setUint32(0, 320);
    hv.setUint32(4, 200);
    header.set([8, 3, 0, 0, 0], 8);  // 8 bits, palette, deflate, no filter method, no interlace
    const plte = new Uint8Array(768);
    for (let i = 0; i < 768; i++) plte[i] = widen(palette[i]);
    const rows = new Uint8Array(200 * 321);  // each row: filter type 0, then its 320 indices
    for (let y = 0; y < 200; y++) rows.set(screen.subarray(y * 320, y * 320 + 320), y * 321 + 1);
    const zlib = new Uint8Array(await new Response(
      new Blob([rows]).stream().pipeThrough(new CompressionStream('deflate'))).arrayBuffer());
    const signature = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    return new Blob([signature, pngChunk('IHDR', header), pngChunk('PLTE', plte), pngChunk('IDAT', zlib),
                     pngChunk('IEND', new Uint8Array(0))], { type: 'image/png' });
  }

  let screenshots = 0;
  async function saveScreenshot() {
    if (!show || show.shown.number < 0) return;
    const blob = await indexedPng(show.shown.screen.slice(), show.shown.palette.slice());
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = `ktorv-${String(screenshots++).padStart(4, '0')}.png`;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  }

  // ---------------------------------------------------------------------------------------
  // Sound: one AudioContext for the page, made in the click that asks for sound (browsers
  // let a page start sound only from a person's gesture), closed again when it fails.
  function soundContext() {
    if (audio) return audio;
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) throw new PageFailure('This browser cannot play sound from a web page: choose “silent” to watch the show without it.', { silent: true });
    // Safari: sound that the ring/silent switch does not mute, as a video's.
    try {
      if (navigator.audioSession) navigator.audioSession.type = 'playback';
    } catch { /* an engine that knows the setting but not this value */ }
    let context;
    try {
      // The show's rate, so that the player plays the sound card's samples one for one.
      context = new Context({ sampleRate: AudioRate, latencyHint: 'interactive' });
    } catch (e) {
      throw soundRefused(e);
    }
    audio = { context, player: null };
    return audio;
  }

  function closeSound() {
    if (!audio) return;
    audio.context.close().catch(() => {});
    audio = null;
  }

  // Resolves once the context runs. Called in the click: resume() is what lets it start.
  // Browsers take their time (Firefox up to two seconds; with no sound device, forever), so
  // this waits for the context to say it runs and gives up only on a refusal or the limit.
  function soundRunning(a, cancelled) {
    const context = a.context;
    return new Promise((resolve, reject) => {
      const notice = setTimeout(() => setStatus('starting the sound…'), SoundNoticeMs);
      const limit = setTimeout(() => finish(new PageFailure(
        'The sound has not started in 10 seconds, so this computer may have no sound device: choose “silent” to watch the show without it.',
        { silent: true })), SoundLimitMs);
      const check = () => {
        if (context.state === 'running') finish(null);
        else if (context.state === 'closed') finish(soundRefused(null));
      };
      const finish = (error) => {
        clearTimeout(notice);
        clearTimeout(limit);
        context.removeEventListener('statechange', check);
        if (error) reject(error);
        else resolve();
      };
      context.addEventListener('statechange', check);
      let resumed;
      try {
        resumed = context.resume();
      } catch (e) {
        resumed = Promise.reject(e);
      }
      resumed.then(check, (e) => finish(soundRefused(e)));
      cancelled.catch(finish);
      check();
    });
  }

  // The sound player, as an AudioWorklet or behind a ScriptProcessorNode, loaded once for the
  // context; a load that failed is tried again at the next start.
  async function soundPlayer(a) {
    if (a.player) return a.player;
    const rate = a.context.sampleRate;
    if (rate !== AudioRate) {
      throw new PageFailure(`The browser plays sound only at ${rate} Hz, not the show’s ${AudioRate} Hz: choose “silent” to watch the show without it.`,
        { silent: true });
    }
    const url = playerUrl();
    if (a.context.audioWorklet && typeof AudioWorkletNode === 'function') {
      try {
        await a.context.audioWorklet.addModule(url);
      } catch (e) {
        throw fetchFailure('ktorv-audio.js, the sound player', e.message || 'not loaded');
      }
      a.player = {
        kind: 'AudioWorklet', leadMs: LeadMs, startExtraMs: 0,
        makeNode: (options) => new AudioWorkletNode(a.context, 'ktorv-sound', {
          numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2], processorOptions: options,
        }),
      };
    } else {
      const Processor = await playerOnPage(url);
      a.player = {
        kind: 'ScriptProcessor', leadMs: ScriptLeadMs, startExtraMs: (ScriptBlockFrames * 1000) / AudioRate,
        makeNode: (options) => new ScriptSoundNode(a.context, Processor, options),
      };
    }
    return a.player;
  }

  function playerUrl() { return window.ktorvBundle ? window.ktorvBundle.worklet : 'ktorv-audio.js'; }

  // The worklet's code on the page's thread: the same file, loaded as a classic script into
  // what an AudioWorkletGlobalScope would give it (a processor base class with a message
  // port, registerProcessor, currentFrame).
  let playerFrame = 0;
  let playerPort = null;
  let playerLoad = null;
  function playerOnPage(url) {
    if (playerLoad) return playerLoad;
    playerLoad = new Promise((resolve, reject) => {
      let processor = null;
      window.AudioWorkletProcessor = class { constructor() { this.port = playerPort; } };
      window.registerProcessor = (name, p) => { processor = p; };
      Object.defineProperty(window, 'currentFrame', { configurable: true, get: () => playerFrame });
      const script = document.createElement('script');
      script.src = url;
      script.onload = () => (processor ? resolve(processor) : reject(new Error('no processor')));
      script.onerror = () => {
        script.remove();
        reject(new Error('not loaded'));
      };
      document.head.appendChild(script);
    }).catch((e) => {
      playerLoad = null;
      throw fetchFailure('ktorv-audio.js, the sound player', e.message);
    });
    return playerLoad;
  }

  // What the page's thread offers in place of an AudioWorkletNode: the processor fills each
  // block the ScriptProcessorNode asks for, and talks over a message channel as a worklet does.
  class ScriptSoundNode {
    constructor(context, Processor, options) {
      const channel = new MessageChannel();
      this.port = channel.port1;
      playerPort = channel.port2;
      const processor = new Processor({ processorOptions: options });
      playerPort = null;
      this.node = context.createScriptProcessor(ScriptBlockFrames, 0, 2);
      const outputs = [[null, null]];
      this.node.onaudioprocess = (e) => {
        outputs[0][0] = e.outputBuffer.getChannelData(0);
        outputs[0][1] = e.outputBuffer.getChannelData(1);
        // The context frame at which this block is heard.
        const at = typeof e.playbackTime === 'number' ? e.playbackTime : context.currentTime;
        playerFrame = Math.round(at * context.sampleRate);
        processor.process([], outputs);
      };
    }

    connect(destination) { this.node.connect(destination); }

    disconnect() {
      this.node.onaudioprocess = null;
      this.node.disconnect();
      this.port.close();
    }
  }

  // ---------------------------------------------------------------------------------------
  // Loading: the show's code, compiled once, and its data files, fetched once; the wasm
  // first, the data files then, while it compiles. A load that failed is tried again at the
  // next start.
  let assets = null;        // Promise of { compiled, files: [[name, bytes]], missing: Set }

  function loadAssets() {
    if (!assets) {
      assets = window.ktorvBundle ? unpackBundle(window.ktorvBundle) : fetchSite();
      assets.catch(() => { assets = null; });
    }
    return assets;
  }

  // What a show starts with: the files as loaded, and those that were missing asked for
  // again, in case they were put back since.
  async function showAssets() {
    const loaded = await loadAssets();
    if (window.ktorvBundle) return loaded;
    await Promise.all([...loaded.missing].map(async (name) => {
      const bytes = await fetchBytes(`data/${name}`, { mayBeMissing: true });
      if (!bytes) return;
      loaded.files.push([name, bytes]);
      loaded.missing.delete(name);
    }));
    return loaded;
  }

  async function fetchSite() {
    // The list and the wasm at once: the wasm's name is fixed, and a round trip saved.
    let total = 0;
    let done = 0;
    const progress = (n) => {
      done += n;
      if (total > 0) showProgress(done, total);
    };
    const wasmFetched = fetchBytes('ktorv.wasm', { progress });
    wasmFetched.catch(() => {});  // awaited once the list is read
    const manifest = await fetchBytes('manifest.json');
    let list;
    try {
      list = JSON.parse(new TextDecoder().decode(manifest)).files;
      if (!Array.isArray(list) || list[0].name !== 'ktorv.wasm') throw new Error('no list of files');
    } catch (e) {
      throw new PageFailure(`The page’s list of files, manifest.json, is damaged (${e.message}): build the page again.`);
    }
    total = list.reduce((sum, f) => sum + (f.bytes || 0), 0);
    showProgress(done, total);
    const compiled = compile(await wasmFetched);
    const missing = new Set();
    const files = (await Promise.all(list.slice(1).map(async ({ name }) => {
      const bytes = await fetchBytes(name, { progress, mayBeMissing: true });
      if (bytes) return [name.replace(/^data\//, ''), bytes];
      missing.add(name.replace(/^data\//, ''));
      return null;
    }))).filter((f) => f);
    return { compiled: await compiled, files, missing };
  }

  // A file of the site, counting its bytes as they come. A data file the server does not
  // have is a missing file, as the native show sees it: null.
  async function fetchBytes(name, { progress = null, mayBeMissing = false } = {}) {
    let response;
    try {
      response = await fetch(name);
    } catch (e) {
      throw fetchFailure(name, e.message || 'a network error');
    }
    if (response.status === 404 && mayBeMissing) {
      console.warn(`${name} is missing from the page's folder (404 Not Found); the show goes on without it, as the native show does.`);
      return null;
    }
    if (!response.ok) throw fetchFailure(name, `${response.status} ${response.statusText}`.trim());
    try {
      if (!response.body || !progress) return new Uint8Array(await response.arrayBuffer());
      const reader = response.body.getReader();
      const parts = [];
      let size = 0;
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        parts.push(value);
        size += value.length;
        progress(value.length);
      }
      const bytes = new Uint8Array(size);
      let at = 0;
      for (const part of parts) {
        bytes.set(part, at);
        at += part.length;
      }
      return bytes;
    } catch (e) {
      throw fetchFailure(name, e.message || 'the connection broke');
    }
  }

  // Compiled while the data files come; awaited once they are there.
  function compile(wasm) {
    const compiled = WebAssembly.compile(wasm).catch((e) => {
      throw new PageFailure(`This browser cannot compile the show (${e.message}): try a current Firefox, Chrome or Safari.`);
    });
    compiled.catch(() => {});  // a data file's failure may come first
    return compiled;
  }

  // The single file: everything is in the page, base64 of gzip.
  async function unpackBundle(bundle) {
    const unpack = async (name, text) => {
      try {
        const packed = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
        const stream = new Blob([packed]).stream().pipeThrough(new DecompressionStream('gzip'));
        return new Uint8Array(await new Response(stream).arrayBuffer());
      } catch (e) {
        throw new PageFailure(`This page could not unpack ${name} (${e.message}): open it in a current Firefox, Chrome or Safari.`);
      }
    };
    const wasm = await unpack('ktorv.wasm', bundle.wasm);
    const compiled = compile(wasm);
    const files = await Promise.all(Object.entries(bundle.data).map(async ([name, text]) => [name, await unpack(name, text)]));
    const missing = new Set();
    if (!bundle.data[MusicFile]) missing.add(MusicFile);
    return { compiled: await compiled, files, missing };
  }

  function showProgress(done, total) {
    const kb = (n) => Math.round(n / 1000).toLocaleString('en');
    setStatus(`Loading… ${kb(Math.min(done, total))} of ${kb(total)} kB`);
    progressBar.hidden = false;
    progressBar.value = total > 0 ? Math.min(1, done / total) : 0;
  }

  // Each show runs on a machine of its own, as each native run is a process of its own:
  // the music library keeps the drivers a run registered, so a second show in the same
  // instance would not get the sound card it asked for.
  async function freshMachine(current, loaded) {
    // The module's own promise never settles when its instantiation fails or it aborts.
    let failed;
    const failure = new Promise((resolve, reject) => { failed = reject; });
    failure.catch(() => {});
    const made = createKtorv({
      ktorvHost: host,
      print: (line) => current.output.push(line),
      printErr: (line) => current.output.push(line),
      instantiateWasm(imports, done) {
        WebAssembly.instantiate(loaded.compiled, imports).then((instance) => done(instance, loaded.compiled), failed);
        return {};
      },
      onAbort: (what) => failed(what instanceof Error ? what : new Error(String(what))),
    });
    let m;
    try {
      m = await Promise.race([made, failure]);
    } catch (e) {
      throw new PageFailure(`The show’s machine did not start (${(e && e.message) || e}): choose again, or reload the page.`);
    }
    for (const [name, bytes] of loaded.files) m.FS.writeFile(name, bytes);
    // An abort from here on ends the show.
    current.crashed = failure;
    return m;
  }

  // ---------------------------------------------------------------------------------------
  // Starting and ending.
  function setStatus(text) {
    statusLine.textContent = text;
  }

  function touchScreen() {
    return window.matchMedia && matchMedia('(hover: none) and (pointer: coarse)').matches;
  }

  function showStartScreen(failure) {
    document.body.classList.remove('playing', 'pointer', 'filled');
    canvas.hidden = true;
    tools.hidden = true;
    pauseSign.hidden = true;
    startScreen.hidden = false;
    progressBar.hidden = true;
    keysLine.textContent = touchScreen() ? TouchHints : KeyHints;
    message.hidden = !failure;
    sentenceLine.textContent = failure ? failure.sentence : '';
    detailLines.textContent = failure ? failure.detail : '';
    detailLines.hidden = !(failure && failure.detail);
    (failure && failure.silent ? silentButton : soundButton).focus();
  }

  // What the show's exit tells the person at the page.
  function showFailure(current, missing) {
    const detail = current.output.join('\n');
    if (missing.has(MusicFile)) {
      return new PageFailure(`The music file ${MusicFile} is missing from the page’s data folder: put it back (the build makes it) and choose again.`, { detail });
    }
    if (current.output.some((line) => line.includes(`${MusicFile}:`))) {
      return new PageFailure(`The music file ${MusicFile} could not be played: put the one the build makes in the page’s data folder and choose again.`, { detail });
    }
    return new PageFailure('The show stopped with the error below: choose again, or report it with these lines.', { detail });
  }

  async function start(argument) {
    const withSound = argument === 'GUS';
    if (attempt) {
      // Silent chosen while the sound is starting: the sound is given up for it.
      if (withSound || show || !attempt.withSound) return;
      attempt.cancel();
      await attempt.finished;
      if (attempt) return;
    }
    // Until the show runs, a start can be given up (Esc, or silent chosen instead); then
    // Esc stops the show.
    let giveUp;
    const cancelled = new Promise((resolve, reject) => { giveUp = () => reject(new Cancelled()); });
    cancelled.catch(() => {});
    let finish;
    attempt = { withSound, cancel: giveUp, finished: new Promise((resolve) => { finish = resolve; }) };
    window.ktorvLog = [];
    window.ktorvTiming = [];
    message.hidden = true;
    let failure = null;
    try {
      // The sound first, while this is still the person's click.
      const soundUp = withSound ? soundRunning(soundContext(), cancelled) : null;
      if (soundUp) soundUp.catch(() => {});  // awaited below, after the files
      const loaded = await Promise.race([showAssets(), cancelled]);
      if (soundUp) {
        await soundUp;
        await Promise.race([soundPlayer(audio), cancelled]);
      }
      setStatus(ReadyText);
      progressBar.hidden = true;
      const ran = await runShow(argument, withSound, loaded);
      if (ran.status !== 0) failure = showFailure(ran, loaded.missing);
    } catch (e) {
      if (!(e instanceof Cancelled)) {
        if (!(e instanceof PageFailure)) console.error(e);
        failure = e instanceof PageFailure ? e : new PageFailure(
          'The page stopped on an error of its own: choose again, or reload the page.', { detail: String((e && e.stack) || e) });
      }
      // A context that did not start, or whose player did not load, is given back; the
      // next click makes a new one.
      if (withSound && audio && !audio.player) closeSound();
    } finally {
      giveUp();
      if (show) {
        show.stop();
        show.disconnectSound();
      }
      show = null;
      attempt = null;
      finish();
    }
    if (document.fullscreenElement || document.webkitFullscreenElement) exitFullscreen();
    setStatus(ReadyText);
    showStartScreen(failure);
  }

  // One show on a fresh machine, from the start screen to its end; resolves to { status,
  // output } (the show's exit status and what it wrote).
  async function runShow(argument, withSound, loaded) {
    const from = params.get('from');
    const tail = from ? `${argument} --from ${from}` : argument;
    const current = new Show(withSound);
    show = current;
    attempt.cancel = () => current.stop();
    if (withSound) current.connectSound(audio.player);
    // The keys are the show's now, not a start button's.
    if (document.activeElement) document.activeElement.blur();
    startScreen.hidden = true;
    canvas.hidden = false;
    document.body.classList.add('playing');
    layout();
    context2d.fillStyle = '#000';
    context2d.fillRect(0, 0, canvas.width, canvas.height);
    requestAnimationFrame(onAnimationFrame);
    current.machine = await freshMachine(current, loaded);
    let status = 0;
    if (!current.stopping) {
      try {
        status = await Promise.race([
          current.machine.ccall('ktorv_start', 'number', ['string'], [tail], { async: true }), current.crashed]);
      } catch (e) {
        throw new PageFailure('The show’s machine stopped on an error: choose again, or report it with the line below.',
          { detail: (e && e.message) || String(e) });
      }
      await current.playOut();
    }
    // What the player played in all, for the record.
    if (current.node) current.stats.soundPlayed = await current.soundReport();
    current.disconnectSound();
    current.stats.outputLatency = withSound ? audio.context.outputLatency || 0 : 0;
    return { status, output: current.output };
  }

  function delay(ms) { return new Promise((r) => setTimeout(r, ms)); }

  // The machine's side, for whichever show runs.
  const host = {
    paceMs: (cycle) => show.paceMs(cycle),
    wait: (ms, wakeUp) => show.wait(ms, wakeUp),
    picture: (...a) => show.picture(...a),
    audioOpen: () => show.audioOpen(),
    audio: (samples, cycle) => show.audio(samples, cycle),
    audioClose: () => show.audioClose(),
  };

  // For the tests and the benchmark: what the player has played.
  window.ktorvSound = () => (show ? show.soundReport() : Promise.resolve(null));
  window.ktorvRunning = () => show !== null;

  // ---------------------------------------------------------------------------------------
  // Keys, pointer and the page's visibility.
  function exitFullscreen() {
    const exit = document.exitFullscreen || document.webkitExitFullscreen;
    const done = exit && exit.call(document);
    if (done && done.catch) done.catch(() => {});
  }

  function toggleFullscreen() {
    const root = document.documentElement;
    const enter = root.requestFullscreen || root.webkitRequestFullscreen;
    if (document.fullscreenElement || document.webkitFullscreenElement) {
      exitFullscreen();
    } else if (enter) {
      const done = enter.call(root);
      if (done && done.catch) done.catch(() => {});
    } else {
      // No Fullscreen API (iPhone): the picture alone on the whole viewport.
      document.body.classList.toggle('filled');
      window.scrollTo(0, 0);
      layout();
    }
  }

  window.addEventListener('keydown', (e) => {
    if (!show) {
      if (e.key === 'Escape' && attempt) attempt.cancel();
      return;
    }
    let used = true;
    if (e.key === 'Escape') show.stop();
    else if (e.key === ' ' || e.key === 'Pause') show.setPaused(!show.userPaused, show.hiddenPaused);
    else if ((e.key === 'f' || e.key === 'F') && !e.ctrlKey && !e.metaKey && !e.altKey) toggleFullscreen();
    else if (e.key === 'Enter' && e.altKey) toggleFullscreen();
    else if (e.key === 's' || e.key === 'S' || e.key === 'PrintScreen' || e.key === 'F12') {
      if (e.ctrlKey || e.metaKey) used = false;
      else if (!e.repeat) saveScreenshot();
      if (e.key === 'PrintScreen') printScreenPressed = true;
    } else used = false;
    if (used) e.preventDefault();
  });
  // PrintScreen often reaches a page only as its release.
  let printScreenPressed = false;
  window.addEventListener('keyup', (e) => {
    if (show && e.key === 'PrintScreen' && !printScreenPressed) saveScreenshot();
    if (e.key === 'PrintScreen') printScreenPressed = false;
  });
  canvas.addEventListener('dblclick', (e) => {
    // Two taps are two pauses, not fullscreen.
    if (!(e.sourceCapabilities && e.sourceCapabilities.firesTouchEvents)) toggleFullscreen();
  });
  canvas.addEventListener('pointerup', (e) => {
    if (show && e.pointerType === 'touch') show.setPaused(!show.userPaused, show.hiddenPaused);
  });
  // The mouse, or a tap (which browsers also report as a move), brings up the picture's
  // buttons for a while: on a phone the only way to fullscreen.
  let pointerTimer = 0;
  window.addEventListener('mousemove', () => {
    if (!show) return;
    document.body.classList.add('pointer');
    tools.hidden = false;
    clearTimeout(pointerTimer);
    pointerTimer = setTimeout(() => {
      document.body.classList.remove('pointer');
      tools.hidden = true;
    }, PointerShowMs);
  });
  $('shot').addEventListener('click', (e) => {
    e.stopPropagation();
    saveScreenshot();
  });
  $('full').addEventListener('click', (e) => {
    e.stopPropagation();
    toggleFullscreen();
  });
  // A hidden page gets few timers and no display frames, and its sound would starve.
  document.addEventListener('visibilitychange', () => {
    if (show) show.setPaused(show.userPaused, document.hidden);
  });
  window.addEventListener('resize', layout);

  soundButton.addEventListener('click', () => start('GUS'));
  silentButton.addEventListener('click', () => start('NOSND'));

  // ---------------------------------------------------------------------------------------
  // The page's first load: what this browser and this way of opening the page allow.
  function boot() {
    keysLine.textContent = touchScreen() ? TouchHints : KeyHints;
    if (typeof WebAssembly !== 'object') {
      setStatus('This browser cannot run the show, which needs WebAssembly: open the page in a current Firefox, Chrome or Safari.');
      return;
    }
    if (typeof createKtorv !== 'function') {
      setStatus('The page’s scripts did not run, most often because the server sends them with the wrong type: serve the folder with another web server, or open ktorv.html.');
      return;
    }
    if (location.protocol === 'file:' && !window.ktorvBundle) {
      setStatus('Browsers do not let this page load the show from a folder on disk: open ktorv.html, the page in one file, instead, or serve this folder with a web server (./run --web does).');
      return;
    }
    const loading = loadAssets();
    loading.finally(() => {
      soundButton.disabled = false;
      silentButton.disabled = false;
    }).catch(() => {});
    loading.then(() => {
      if (attempt) return;  // a start already waits for it
      setStatus(ReadyText);
      progressBar.hidden = true;
      soundButton.focus();
      const first = (params.get('start') || '').toUpperCase();
      if (first === 'GUS' || first === 'NOSND') start(first);
    }, (e) => {
      // The buttons try again.
      if (attempt) return;
      setStatus(ReadyText);
      showStartScreen(e instanceof PageFailure ? e : new PageFailure(`The show could not be loaded (${e.message || e}): reload the page.`));
    });
  }

  boot();
  // Set once the page has taken over: else the inline handler in index.html says the
  // scripts did not run.
  window.ktorvPage = true;
})();
