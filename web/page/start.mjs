// A start, from the click on a choice to the start screen again: the sound asked for while
// the click still counts as the person's, the files, then one run of the show on a machine
// of its own. Every way that it can fail ends on the start screen with one sentence saying
// what happened and what to do, and leaves the page ready to try again.
import { clearPicture, layout } from './drawing.mjs';
import { PageFailure } from './failure.mjs';
import { exitFullscreen } from './input.mjs';
import { MusicFile, showAssets } from './loading.mjs';
import { Machine } from './machine.mjs';
import { PageRun } from './page-run.mjs';
import { closeFailedSound, soundContext, soundPlayer, soundRunning } from './sound.mjs';
import { hideFailure, showPlaying, showReady, showStartScreen } from './start-screen.mjs';

// A start given up for another (silent chosen while the sound was starting, or Esc).
class Cancelled extends Error {}

const params = new URLSearchParams(location.search);

let run = null;       // the run playing now
let attempt = null;   // the start under way, from the click to the run's end

export const currentRun = () => run;
export const startUnderWay = () => attempt !== null;

export function cancelStart() {
  if (attempt) attempt.cancel();
}

// A start with the show's argument: "GUS" (with sound) or "NOSND".
export async function start(argument) {
  const withSound = argument === 'GUS';
  if (attempt) {
    // Silent chosen while the sound is starting: the sound is given up for it.
    if (withSound || run || !attempt.withSound) return;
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
  hideFailure();
  let failure = null;
  try {
    // The sound first, while this is still the person's click.
    const sound = withSound ? soundContext() : null;
    const soundUp = sound ? soundRunning(sound, cancelled) : null;
    if (soundUp) soundUp.catch(() => {});  // awaited below, after the files
    const loaded = await Promise.race([showAssets(), cancelled]);
    if (soundUp) {
      await soundUp;
      await Promise.race([soundPlayer(sound), cancelled]);
    }
    showReady();
    const ran = await runShow(argument, sound, loaded);
    if (ran.status !== 0) failure = runFailure(ran, loaded.missing);
  } catch (e) {
    if (!(e instanceof Cancelled)) {
      if (!(e instanceof PageFailure)) console.error(e);
      failure = e instanceof PageFailure ? e : new PageFailure(
        'The page stopped on an error of its own: choose again, or reload the page.', { detail: String((e && e.stack) || e) });
    }
    if (withSound) closeFailedSound();
  } finally {
    giveUp();
    if (run) {
      run.stop();
      run.disconnectSound();
    }
    run = null;
    attempt = null;
    finish();
  }
  exitFullscreen();
  showStartScreen(failure);
}

// One show on a fresh machine, from the start screen to its end; resolves to { status,
// output } (the show's exit status and what it wrote).
async function runShow(argument, sound, loaded) {
  const from = params.get('from');
  const args = from ? [argument, '--from', from] : [argument];
  const current = new PageRun(sound, { soundCrc: params.has('sound-crc') });
  run = current;
  window.ktorvLog = current.log;
  window.ktorvTiming = current.timing;
  window.ktorvStats = current.stats;
  attempt.cancel = () => current.stop();
  if (sound) current.connectSound();
  showPlaying();
  layout();
  clearPicture();
  current.startDisplay();
  current.machine = await freshMachine(current, loaded);
  let status = 0;
  if (!current.stopping) {
    try {
      status = await current.machine.run(args);
    } catch (e) {
      throw new PageFailure('The show’s machine stopped on an error: choose again, or report it with the line below.',
        { detail: (e && e.message) || String(e) });
    }
    await current.playOut();
  }
  // What the player played in all, for the record.
  if (current.node) current.stats.soundPlayed = await current.soundReport();
  current.disconnectSound();
  current.stats.outputLatency = sound ? sound.context.outputLatency || 0 : 0;
  return { status, output: current.output };
}

// Each run has a machine of its own, as each native run is a process of its own.
async function freshMachine(current, loaded) {
  let machine;
  try {
    machine = await Machine.make(window.createKtorv, current, {
      print: (line) => current.output.push(line), compiled: loaded.compiled,
    });
  } catch (e) {
    throw new PageFailure(`The show’s machine did not start (${(e && e.message) || e}): choose again, or reload the page.`);
  }
  machine.writeFiles(loaded.files);
  return machine;
}

// What the show's exit tells the person at the page.
function runFailure(ran, missing) {
  const detail = ran.output.join('\n');
  if (missing.has(MusicFile)) {
    return new PageFailure(`The music file ${MusicFile} is missing from the page’s data folder: put it back (the build makes it) and choose again.`, { detail });
  }
  if (ran.output.some((line) => line.includes(`${MusicFile}:`))) {
    return new PageFailure(`The music file ${MusicFile} could not be played: put the one the build makes in the page’s data folder and choose again.`, { detail });
  }
  return new PageFailure('The show stopped with the error below: choose again, or report it with these lines.', { detail });
}
