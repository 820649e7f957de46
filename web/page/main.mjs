// The page around the show: what this browser and this way of opening the page allow, the
// start screen's choices, the keys, and what the page offers its tests and benchmark.
//
// The page's files come from the folder, served, where the page runs as these modules, or
// from the single file ktorv.html, where the build has joined them into one script (see
// scripts/join-modules.mjs) and the files are in window.ktorvBundle.
import { PageFailure } from './failure.mjs';
import { listenToInput } from './input.mjs';
import { loadAssets } from './loading.mjs';
import { indexedPng } from './png.mjs';
import { cancelStart, currentRun, start, startUnderWay } from './start.mjs';
import {
  enableChoices, focusChoice, onChoice, setStatus, showKeys, showReady, showStartScreen,
} from './start-screen.mjs';

// The record of what the page showed and played, for the tests and the benchmark: each
// start begins a new one.
window.ktorvLog = [];     // [refresh, screenCrc32, paletteCrc32] per picture shown
window.ktorvTiming = [];  // [refresh, due ms, shown ms] per picture shown
window.ktorvStats = null;
// What the player has played so far (its CRC with ?sound-crc), and whether a show runs.
window.ktorvSound = () => (currentRun() ? currentRun().soundReport() : Promise.resolve(null));
window.ktorvRunning = () => currentRun() !== null;

// The picture on screen as the native F12 saves it.
let savedPictures = 0;
async function savePicture() {
  const run = currentRun();
  if (!run || run.shown.number < 0) return;
  const blob = await indexedPng(run.shown.screen.slice(), run.shown.palette.slice());
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = `ktorv-${String(savedPictures++).padStart(4, '0')}.png`;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

// The page's first load.
function boot() {
  showKeys();
  if (typeof WebAssembly !== 'object') {
    setStatus('This browser cannot run the show, which needs WebAssembly: open the page in a current Firefox, Chrome or Safari.');
    return;
  }
  // The show's loader refused, or a folder on disk, where the data cannot be fetched.
  if (typeof window.createKtorv !== 'function' || (location.protocol === 'file:' && !window.ktorvBundle)) {
    setStatus(window.ktorvRefusedSentence());
    return;
  }
  const loading = loadAssets();
  loading.finally(enableChoices).catch(() => {});
  loading.then(() => {
    if (startUnderWay()) return;  // a start already waits for it
    showReady();
    focusChoice();
    const first = (new URLSearchParams(location.search).get('start') || '').toUpperCase();
    if (first === 'GUS' || first === 'NOSND') start(first);
  }, (e) => {
    // The choices try again.
    if (startUnderWay()) return;
    showStartScreen(e instanceof PageFailure ? e : new PageFailure(`The show could not be loaded (${e.message || e}): reload the page.`));
  });
}

listenToInput({ currentRun, cancelStart, savePicture });
onChoice(start);
boot();
// Set once the page has taken over: else the inline handler in index.html says the
// scripts did not run.
window.ktorvPage = true;
