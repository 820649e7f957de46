// What the person at the page does while the show plays: keys, taps, the mouse and the
// picture's buttons, fullscreen, and the page being hidden or resized.
import { layout } from './drawing.mjs';

const PointerShowMs = 2000;  // the cursor and the picture's buttons after the mouse moves

export function exitFullscreen() {
  if (!(document.fullscreenElement || document.webkitFullscreenElement)) return;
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

// currentRun() is the run playing now or null; cancelStart() gives up a start that has
// not got as far as a run (Esc); savePicture() saves the picture on screen.
export function listenToInput({ currentRun, cancelStart, savePicture }) {
  const canvas = document.getElementById('picture');
  const tools = document.getElementById('tools');

  window.addEventListener('keydown', (e) => {
    const run = currentRun();
    if (!run) {
      if (e.key === 'Escape') cancelStart();
      return;
    }
    let used = true;
    if (e.key === 'Escape') run.stop();
    else if (e.key === ' ' || e.key === 'Pause') run.togglePause();
    else if ((e.key === 'f' || e.key === 'F') && !e.ctrlKey && !e.metaKey && !e.altKey) toggleFullscreen();
    else if (e.key === 'Enter' && e.altKey) toggleFullscreen();
    else if (e.key === 's' || e.key === 'S' || e.key === 'PrintScreen' || e.key === 'F12') {
      if (e.ctrlKey || e.metaKey) used = false;
      else if (!e.repeat) savePicture();
      if (e.key === 'PrintScreen') printScreenPressed = true;
    } else used = false;
    if (used) e.preventDefault();
  });
  // PrintScreen often reaches a page only as its release.
  let printScreenPressed = false;
  window.addEventListener('keyup', (e) => {
    if (currentRun() && e.key === 'PrintScreen' && !printScreenPressed) savePicture();
    if (e.key === 'PrintScreen') printScreenPressed = false;
  });
  canvas.addEventListener('dblclick', (e) => {
    // Two taps are two pauses, not fullscreen.
    if (!(e.sourceCapabilities && e.sourceCapabilities.firesTouchEvents)) toggleFullscreen();
  });
  canvas.addEventListener('pointerup', (e) => {
    const run = currentRun();
    if (run && e.pointerType === 'touch') run.togglePause();
  });
  // The mouse, or a tap (which browsers also report as a move), brings up the picture's
  // buttons for a while: on a phone the only way to fullscreen.
  let pointerTimer = 0;
  window.addEventListener('mousemove', () => {
    if (!currentRun()) return;
    document.body.classList.add('pointer');
    tools.hidden = false;
    clearTimeout(pointerTimer);
    pointerTimer = setTimeout(() => {
      document.body.classList.remove('pointer');
      tools.hidden = true;
    }, PointerShowMs);
  });
  document.getElementById('shot').addEventListener('click', (e) => {
    e.stopPropagation();
    savePicture();
  });
  document.getElementById('full').addEventListener('click', (e) => {
    e.stopPropagation();
    toggleFullscreen();
  });
  document.addEventListener('visibilitychange', () => {
    const run = currentRun();
    if (run) run.setHidden(document.hidden);
  });
  window.addEventListener('resize', layout);
}
