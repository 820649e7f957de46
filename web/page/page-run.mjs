// One run of the show on the page: the machine's host while it runs, the clocks its
// pictures are shown by, and the stream of its sound to the sound player.
//
// The machine (ktorv.wasm) runs ahead of the listener by a short lead and suspends at its
// one wait while it is further ahead (see platform/web/host.cpp). Everything it makes is
// stamped with its machine cycle: pictures wait here in a queue, the sound in the sound
// player's. With sound, the clock is the AudioContext's: the player says which context frame
// plays which frame of the show's sound, and the context's output timestamp says when a
// context frame is heard, so each picture is due when the sound of its cycle is heard.
// Silent, the clock is the performance clock. At each display frame the newest picture that
// is due goes on screen.
import { drawPicture, showPauseSign } from './drawing.mjs';
import { AudioRate, TimerHz } from './machine.mjs';
import { PictureQueue } from './picture-queue.mjs';

const LeadMs = 150;          // the machine's lead over what the player has played,
const LeadStepMs = 50;       // grown by this at each underrun (a page often held up)
const LeadMostMs = 500;      // up to this
const SlackMs = 8;           // how much show a wake-up computes before it waits again
const StartMs = 60;          // sound queued before the player starts (again)
const FlushFrames = 4096;    // sound sent on to the player at least this often
const StaleStampMs = 250;    // an output timestamp older than this is not the sound's now

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class PageRun {
  // sound: { context, player } to play with sound, or null for the silent show; soundCrc:
  // whether the player keeps the CRC of what it plays, for the tests.
  constructor(sound, { soundCrc = false } = {}) {
    this.sound = sound;
    this.soundCrc = soundCrc;
    this.machine = null;
    this.stopping = false;
    this.userPaused = false;
    this.hiddenPaused = false;
    this.waker = null;
    this.timer = 0;
    this.output = [];       // the show's console lines and error lines
    this.queue = new PictureQueue();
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
    // The record of what the page showed and played, for the tests and the benchmark.
    this.log = [];          // [refresh, screenCrc32, paletteCrc32] per picture shown
    this.timing = [];       // [refresh, due ms, shown ms] per picture shown
    this.stats = {
      sound: sound !== null, player: null, pictures: 0, changed: 0, shown: 0, changedShown: 0, dropped: 0,
      late: 0, underruns: 0, underrunsAt: [], offsets: [], soundPlayed: null, outputLatency: 0, displayFrames: 0,
    };
    this.startedAt = performance.now();
  }

  paused() { return this.userPaused || this.hiddenPaused; }

  // -- the machine's host (see machine.mjs) --
  paceMs(cycle) {
    if (this.stopping) return 0;
    if (this.paused()) return Infinity;
    const ahead = this.aheadMs(cycle);
    return ahead > this.leadMs ? ahead - this.leadMs + SlackMs : 0;
  }

  wait(ms, wakeUp) {
    this.flushSound();
    this.waker = wakeUp;
    if (ms !== Infinity) this.timer = setTimeout(() => this.wake(), ms);
  }

  picture(number, cycle, screen, palette, screenCrc, paletteCrc) {
    if (this.firstCycle === null) this.firstCycle = cycle;
    const { changed, dropped } = this.queue.push(number, cycle, screen, palette, screenCrc, paletteCrc);
    this.stats.pictures++;
    if (changed) this.stats.changed++;
    if (dropped) this.stats.dropped++;
  }

  audioOpen() { return this.sound !== null && this.node !== null; }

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

  // -- the clocks --
  // How far the machine at this cycle is ahead of what is seen or heard now, in ms.
  aheadMs(cycle) {
    const now = performance.now();
    if (!this.sound) {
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
    const played = this.anchor.s + this.sound.context.currentTime * AudioRate - this.anchor.f;
    return Math.max(this.anchor.s, Math.min(played, this.sentFrames));
  }

  // The performance time at which the picture of this cycle is due, or null while the
  // clock that says so does not run yet.
  dueMs(cycle) {
    if (!this.sound) {
      if (!this.clock) return null;
      return this.clock.t0 + ((cycle - this.clock.c0) / TimerHz) * 1000;
    }
    if (!this.anchor || this.streamCycle0 === null) return null;
    const ctx = this.sound.context;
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

  wake() {
    clearTimeout(this.timer);
    const w = this.waker;
    this.waker = null;
    if (w) w();
  }

  // -- the pictures --
  // Shows the picture that is due at each display frame from now until the run stops.
  startDisplay() {
    const frame = (time) => {
      if (this.stopping) return;
      requestAnimationFrame(frame);
      this.displayFrame(time);
    };
    requestAnimationFrame(frame);
  }

  // At a display frame: the newest picture that is due goes on screen.
  displayFrame(frameTime) {
    if (this.paused() || this.stopping) return;
    this.stats.displayFrames++;
    if (!this.sound && !this.clock && this.queue.oldest()) {
      this.clock = { t0: frameTime, c0: this.queue.oldest().cycle };
      this.wake();
    }
    let pick = null;
    let pickDue = 0;
    for (let slot = this.queue.oldest(); slot; slot = this.queue.oldest()) {
      const due = this.dueMs(slot.cycle);
      if (due === null || due > frameTime) break;
      pick = this.queue.take();
      pickDue = due;
    }
    if (!pick) return;
    const s = this.shown;
    s.number = pick.number;
    s.screen.set(pick.screen);
    s.palette.set(pick.palette);
    drawPicture(s.screen, s.palette);
    this.log.push([pick.number, pick.screenCrc, pick.paletteCrc]);
    this.timing.push([pick.number, pickDue, frameTime]);
    const st = this.stats;
    st.shown++;
    if (pick.changed) st.changedShown++;
    const offset = frameTime - pickDue;
    st.offsets.push(offset);
    if (offset > 1000 / 60) st.late++;
  }

  // -- the sound player --
  connectSound() {
    const { context, player } = this.sound;
    const startFrames = Math.round(((StartMs + player.extraStartMs) * AudioRate) / 1000);
    this.node = player.makeNode({ startFrames, crc: this.soundCrc });
    this.leadMs = LeadMs + player.extraLeadMs;
    this.stats.player = player.kind;
    this.node.port.onmessage = (e) => this.fromPlayer(e.data);
    this.node.connect(context.destination);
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

  flushSound() {
    if (!this.node) return;
    for (const samples of this.pending) this.node.port.postMessage({ samples }, [samples.buffer]);
    this.pending = [];
    this.pendingFrames = 0;
  }

  // Resolves to what the player has played so far ({ consumed, queued, crc, underruns }:
  // crc is null unless asked for), or null without a player.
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

  // -- the person at the page --
  togglePause() { this.setPaused(!this.userPaused, this.hiddenPaused); }

  // A hidden page gets few timers and no display frames, and its sound would starve.
  setHidden(hidden) { this.setPaused(this.userPaused, hidden); }

  setPaused(user, hidden) {
    const was = this.paused();
    this.userPaused = user;
    this.hiddenPaused = hidden;
    const now = this.paused();
    showPauseSign(this.userPaused && !this.stopping);
    if (was === now || this.stopping) return;
    if (this.sound) {
      if (now) this.sound.context.suspend();
      else this.sound.context.resume();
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
    showPauseSign(false);
    if (this.machine) this.machine.stop();
    this.disconnectSound();
    if (this.sound && this.sound.context.state === 'suspended') this.sound.context.resume().catch(() => {});
    if (this.drained) this.drained();
    this.wake();
  }

  // After the show's last wait: its last pictures and sound still to come.
  async playOut() {
    if (this.stopping) return;
    if (this.sound && this.node && !this.isDrained) {
      const drained = new Promise((resolve) => { this.drained = resolve; });
      this.audioClose();
      await drained;
    }
    while (!this.stopping && this.queue.oldest()) await delay(50);
  }
}
