// The page around the show: the start screen, the clocks the machine runs by, the pictures
// and the sound.
//
// The machine (ktorv.wasm) runs ahead of the listener by a short lead and suspends at its
// one wait while it is further ahead (see platform/web_host.cpp). Everything it makes is
// stamped with its machine cycle: pictures wait here in a queue, the sound in the audio
// thread's. With sound, the clock is the AudioContext's: the worklet says which context
// frame plays which frame of the show's sound, and the context's output timestamp says when
// a context frame is heard, so each picture is due when the sound of its cycle is heard.
// Silent, the clock is the performance clock. At each display frame the newest picture that
// is due goes on screen.
'use strict';

(() => {
  const TimerHz = 1193181;
  const AudioRate = 44100;
  const LeadMs = 150;          // the machine's lead over what the worklet has played,
  const LeadStepMs = 50;       // grown by this at each underrun (a page often held up)
  const LeadMostMs = 500;      // up to this
  const SlackMs = 8;           // how much show a wake-up computes before it waits again
  const StartMs = 60;          // sound queued before the worklet starts (again)
  const FlushFrames = 4096;    // sound sent on to the worklet at least this often
  const PictureSlots = 64;     // pictures waiting for their time: 0.9 s of refreshes
  const StaleStampMs = 250;    // an output timestamp older than this is not the sound's now
  const PointerShowMs = 2000;  // the cursor and the picture button after the mouse moves
  const DataFiles = ['demo.uni', 'indval.kwi', 'mur.kwi', ...Array.from({ length: 46 }, (_, i) => `${i}.kwi`)];

  const params = new URLSearchParams(location.search);
  const $ = (id) => document.getElementById(id);
  const startScreen = $('start');
  const statusLine = $('status');
  const message = $('message');
  const canvas = $('picture');
  const shotButton = $('shot');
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

  let machine = null;       // the wasm module
  let audio = null;         // { context, ready: Promise } once sound was asked for
  let show = null;          // the show running now
  let lastOutput = [];      // the show's console lines and error lines

  // ---------------------------------------------------------------------------------------
  // One run of the show.
  class Show {
    constructor(withSound) {
      this.withSound = withSound;
      this.stopping = false;
      this.userPaused = false;
      this.hiddenPaused = false;
      this.waker = null;
      this.timer = 0;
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
      // The sound: cycle of the show's sound frame 0, frames sent, the worklet's anchor.
      this.node = null;
      this.streamCycle0 = null;
      this.sentFrames = 0;
      this.pending = [];
      this.pendingFrames = 0;
      this.anchor = null;
      this.playedBeforeAnchor = 0;
      this.leadMs = LeadMs;
      this.drained = null;
      this.reports = new Map();
      this.stats = {
        sound: withSound, pictures: 0, changed: 0, shown: 0, changedShown: 0, dropped: 0,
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

    // Frames of the show's sound the worklet has played by now, as the render clock says.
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

    audioClose() {
      this.flushSound();
      if (this.node) this.node.port.postMessage({ end: true });
    }

    flushSound() {
      if (!this.node) return;
      for (const samples of this.pending) this.node.port.postMessage({ samples }, [samples.buffer]);
      this.pending = [];
      this.pendingFrames = 0;
    }

    // -- the sound's worklet --
    async connectSound() {
      await audio.ready;
      this.node = new AudioWorkletNode(audio.context, 'ktorv-sound', {
        numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
        processorOptions: { startFrames: Math.round((StartMs * AudioRate) / 1000) },
      });
      this.node.port.onmessage = (e) => this.fromWorklet(e.data);
      this.node.connect(audio.context.destination);
    }

    fromWorklet(m) {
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
      const stamp = ctx.getOutputTimestamp();
      const now = performance.now();
      // The timestamp is of the sample being heard now; one far from now is left over from
      // before a pause.
      if (stamp.performanceTime > 0 && Math.abs(now - stamp.performanceTime) < StaleStampMs)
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
      if (machine) machine._ktorv_stop();
      this.disconnectSound();
      if (this.withSound && audio.context.state === 'suspended') audio.context.resume();
      if (this.drained) this.drained();
      this.wake();
    }

    // After the show's last wait: its last pictures and sound still to come.
    async playOut() {
      if (this.stopping) return;
      if (this.withSound && this.node) {
        const drained = new Promise((resolve) => { this.drained = resolve; });
        await drained;
      }
      while (!this.stopping && this.count > 0) await new Promise((r) => setTimeout(r, 50));
    }
  }

  // ---------------------------------------------------------------------------------------
  // Pictures.
  let pictureRect = null;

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
    pictureRect = { w, h, kx, ky };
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
  // Starting and ending.
  function soundContext() {
    if (!audio) {
      // The show's rate, so that the worklet plays the sound card's samples one for one.
      const context = new AudioContext({ sampleRate: AudioRate, latencyHint: 'interactive' });
      audio = { context, ready: context.audioWorklet.addModule('ktorv-audio.js') };
    }
    return audio;
  }

  function showStartScreen(text) {
    document.body.classList.remove('playing', 'pointer');
    canvas.hidden = true;
    shotButton.hidden = true;
    startScreen.hidden = false;
    message.hidden = !text;
    message.textContent = text || '';
    $('with-sound').focus();
  }

  async function start(argument) {
    if (show || !compiled) return;
    const withSound = argument === 'GUS';
    const from = params.get('from');
    const tail = from ? `${argument} --from ${from}` : argument;
    const current = new Show(withSound);
    show = current;
    window.ktorvLog = [];
    window.ktorvTiming = [];
    lastOutput = [];
    // The keys are the show's now, not a start button's.
    if (document.activeElement) document.activeElement.blur();
    startScreen.hidden = true;
    canvas.hidden = false;
    document.body.classList.add('playing');
    layout();
    context2d.fillStyle = '#000';
    context2d.fillRect(0, 0, canvas.width, canvas.height);
    if (withSound) {
      try {
        const a = soundContext();
        if (a.context.state !== 'running') await Promise.race([a.context.resume(), delay(1000)]);
        if (a.context.state !== 'running') throw new Error('the browser has not let the page play sound yet');
        if (a.context.sampleRate !== AudioRate) throw new Error(`the browser plays sound at ${a.context.sampleRate} Hz, not ${AudioRate} Hz`);
        await current.connectSound();
      } catch (e) {
        show = null;
        showStartScreen(`No sound: ${e.message}. Choose again.`);
        return;
      }
    }
    machine = await freshMachine();
    requestAnimationFrame(onAnimationFrame);
    const status = current.stopping ? 0
      : await machine.ccall('ktorv_start', 'number', ['string'], [tail], { async: true });
    await current.playOut();
    // What the worklet played in all, for the record.
    if (current.node) current.stats.soundPlayed = await current.soundReport();
    current.disconnectSound();
    current.stats.outputLatency = withSound ? audio.context.outputLatency || 0 : 0;
    show = null;
    machine = null;
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    showStartScreen(status !== 0 ? lastOutput.join('\n') : '');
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

  // For the tests and the benchmark: what the worklet has played.
  window.ktorvSound = () => (show ? show.soundReport() : Promise.resolve(null));
  window.ktorvRunning = () => show !== null;

  // The show's code, compiled once, and its data files, fetched once.
  let compiled = null;
  let dataFiles = [];

  async function load() {
    const wasm = fetch('ktorv.wasm');
    dataFiles = (await Promise.all(DataFiles.map(async (name) => {
      try {
        const response = await fetch(`data/${name}`);
        return response.ok ? [name, new Uint8Array(await response.arrayBuffer())] : null;
      } catch {
        return null;  // a file that cannot be had is a missing file, as the show sees it
      }
    }))).filter((f) => f);
    const response = await wasm;
    if (!response.ok) throw new Error(`ktorv.wasm: ${response.status} ${response.statusText}`);
    compiled = await WebAssembly.compile(await response.arrayBuffer());
  }

  // Each show runs on a machine of its own, as each native run is a process of its own:
  // the music library keeps the drivers a run registered, so a second show in the same
  // instance would not get the sound card it asked for.
  async function freshMachine() {
    const m = await createKtorv({
      ktorvHost: host,
      print: (line) => lastOutput.push(line),
      printErr: (line) => lastOutput.push(line),
      instantiateWasm(imports, done) {
        WebAssembly.instantiate(compiled, imports).then((instance) => done(instance, compiled));
        return {};
      },
    });
    for (const [name, bytes] of dataFiles) m.FS.writeFile(name, bytes);
    return m;
  }

  // ---------------------------------------------------------------------------------------
  // Keys, pointer and the page's visibility.
  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else document.documentElement.requestFullscreen().catch(() => {});
  }

  window.addEventListener('keydown', (e) => {
    if (!show) return;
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
  let pointerTimer = 0;
  window.addEventListener('mousemove', () => {
    if (!show) return;
    document.body.classList.add('pointer');
    shotButton.hidden = false;
    clearTimeout(pointerTimer);
    pointerTimer = setTimeout(() => {
      document.body.classList.remove('pointer');
      shotButton.hidden = true;
    }, PointerShowMs);
  });
  shotButton.addEventListener('click', (e) => {
    e.stopPropagation();
    saveScreenshot();
  });
  // A hidden page gets few timers and no display frames, and its sound would starve.
  document.addEventListener('visibilitychange', () => {
    if (show) show.setPaused(show.userPaused, document.hidden);
  });
  window.addEventListener('resize', layout);

  $('with-sound').addEventListener('click', () => start('GUS'));
  $('silent').addEventListener('click', () => start('NOSND'));

  load().then(() => {
    statusLine.textContent = 'A demo in 320 × 200 with 256 colours.';
    $('with-sound').disabled = false;
    $('silent').disabled = false;
    $('with-sound').focus();
    const first = (params.get('start') || '').toUpperCase();
    if (first === 'GUS' || first === 'NOSND') start(first);
  }, (e) => {
    statusLine.textContent = `The show could not be loaded: ${e.message || e}`;
  });
})();
