// The page's sound: one AudioContext for the page, made in the click that asks for sound
// (browsers let a page start sound only from a person's gesture) and closed again when it
// fails, and the sound player on it, ktorv-audio.js. The player runs as an AudioWorklet
// where the browser has one, and otherwise, the same code, on the page's own thread behind a
// ScriptProcessorNode: browsers offer AudioWorklet only to secure contexts (https or
// loopback) and recent engines.
import { PageFailure, fetchFailure } from './failure.mjs';
import { AudioRate } from './machine.mjs';
import { setStatus } from './start-screen.mjs';

const SoundNoticeMs = 400;   // "starting the sound…" once the sound takes this long
const SoundLimitMs = 10000;  // the sound has not started: say so, offer silent
// The ScriptProcessor's block; the page's thread fills it about two blocks before it is
// heard, so its lead and its start are that much longer than the worklet's.
const ScriptBlockFrames = 2048;

let sound = null;  // { context, player } once sound was asked for: one context a page

const soundRefused = (e) => new PageFailure(
  `The browser did not allow this page to play sound${e && e.message ? ` (${e.message})` : ''}: allow sound for this site and choose “with sound” again, or choose “silent”.`,
  { silent: true });

// The page's context, made now if there is none: called in the click.
export function soundContext() {
  if (sound) return sound;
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
  sound = { context, player: null };
  return sound;
}

// A context that did not start, or whose player did not load, is given back; the next
// click makes a new one.
export function closeFailedSound() {
  if (!sound || sound.player) return;
  sound.context.close().catch(() => {});
  sound = null;
}

// Resolves once the context runs. Called in the click: resume() is what lets it start.
// Browsers take their time (Firefox up to two seconds; with no sound device, forever), so
// this waits for the context to say it runs and gives up only on a refusal, the limit, or
// the start being given up (cancelled rejects).
export function soundRunning({ context }, cancelled) {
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

// The sound player, loaded once for the context; a load that failed is tried again at the
// next start. Resolves to { kind, extraLeadMs, extraStartMs, makeNode(processorOptions) }:
// the extras are how much later than a worklet's its sound is heard.
export async function soundPlayer(s) {
  if (s.player) return s.player;
  const rate = s.context.sampleRate;
  if (rate !== AudioRate) {
    throw new PageFailure(`The browser plays sound only at ${rate} Hz, not the show’s ${AudioRate} Hz: choose “silent” to watch the show without it.`,
      { silent: true });
  }
  const url = window.ktorvBundle ? window.ktorvBundle.worklet : 'ktorv-audio.js';
  if (s.context.audioWorklet && typeof AudioWorkletNode === 'function') {
    try {
      await s.context.audioWorklet.addModule(url);
    } catch (e) {
      throw fetchFailure('ktorv-audio.js, the sound player', e.message || 'not loaded');
    }
    s.player = {
      kind: 'AudioWorklet', extraLeadMs: 0, extraStartMs: 0,
      makeNode: (options) => new AudioWorkletNode(s.context, 'ktorv-sound', {
        numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2], processorOptions: options,
      }),
    };
  } else {
    const Processor = await playerOnPage(url);
    const blockMs = (ScriptBlockFrames * 1000) / AudioRate;
    s.player = {
      kind: 'ScriptProcessor', extraLeadMs: 2 * blockMs, extraStartMs: blockMs,
      makeNode: (options) => new ScriptSoundNode(s.context, Processor, options),
    };
  }
  return s.player;
}

// The worklet's code on the page's thread: the same file, loaded as a classic script into
// what an AudioWorkletGlobalScope would give it (a processor base class with a message
// port, registerProcessor, currentFrame). Only currentFrame outlives the load: the
// processor reads it as it plays.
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
    const loaded = (error) => {
      delete window.AudioWorkletProcessor;
      delete window.registerProcessor;
      if (error) {
        script.remove();
        reject(error);
      } else if (processor) {
        resolve(processor);
      } else {
        reject(new Error('no processor'));
      }
    };
    script.onload = () => loaded(null);
    script.onerror = () => loaded(new Error('not loaded'));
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
