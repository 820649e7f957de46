// The page's two faces: the start screen (the title, one status line, the two choices, the
// keys, and the sentence of the last failure) and the show playing (the picture alone).
const ReadyText = 'A demo in 320 × 200 with 256 colours.';
const KeyHints = 'Space: pause · F or double-click: fullscreen · S: save the picture · Esc: end';
const TouchHints = 'Tap to pause, tap again to go on.';

const $ = (id) => document.getElementById(id);
const startScreen = $('start');
const statusLine = $('status');
const progressBar = $('progress');
const keysLine = $('keys');
const message = $('message');
const sentenceLine = $('sentence');
const detailLines = $('detail');
const soundButton = $('with-sound');
const silentButton = $('silent');

function touchScreen() {
  return window.matchMedia && matchMedia('(hover: none) and (pointer: coarse)').matches;
}

export function setStatus(text) {
  statusLine.textContent = text;
}

export function showReady() {
  setStatus(ReadyText);
  progressBar.hidden = true;
}

export function showProgress(done, total) {
  const kb = (n) => Math.round(n / 1000).toLocaleString('en');
  setStatus(`Loading… ${kb(Math.min(done, total))} of ${kb(total)} kB`);
  progressBar.hidden = false;
  progressBar.value = total > 0 ? Math.min(1, done / total) : 0;
}

export function showKeys() {
  keysLine.textContent = touchScreen() ? TouchHints : KeyHints;
}

// The choices are disabled until the show's files have loaded or failed to (a click then
// tries again).
export function enableChoices() {
  soundButton.disabled = false;
  silentButton.disabled = false;
}

// start(argument) with the show's argument for each choice.
export function onChoice(start) {
  soundButton.addEventListener('click', () => start('GUS'));
  silentButton.addEventListener('click', () => start('NOSND'));
}

export function focusChoice() {
  soundButton.focus();
}

export function hideFailure() {
  message.hidden = true;
}

// Back from the show, or from a start that did not get that far, with what went wrong.
export function showStartScreen(failure) {
  document.body.classList.remove('playing', 'pointer', 'filled');
  $('picture').hidden = true;
  $('tools').hidden = true;
  $('pause-sign').hidden = true;
  startScreen.hidden = false;
  showReady();
  showKeys();
  message.hidden = !failure;
  sentenceLine.textContent = failure ? failure.sentence : '';
  detailLines.textContent = failure ? failure.detail : '';
  detailLines.hidden = !(failure && failure.detail);
  (failure && failure.silent ? silentButton : soundButton).focus();
}

export function showPlaying() {
  // The keys are the show's now, not a start button's.
  if (document.activeElement) document.activeElement.blur();
  startScreen.hidden = true;
  $('picture').hidden = false;
  document.body.classList.add('playing');
}
