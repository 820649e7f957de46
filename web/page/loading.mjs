// The show's code, compiled once, and its data files, fetched once: from the page's folder,
// whose manifest.json lists them (the wasm first, with the sizes the progress adds up), or,
// in the single file ktorv.html, from window.ktorvBundle, which holds them all. The wasm
// comes first and compiles while the data files come. A load that failed is tried again at
// the next start.
import { PageFailure, fetchFailure } from './failure.mjs';
import { showProgress } from './start-screen.mjs';

// The file without which the show does not start: the page says so in its own words.
export const MusicFile = 'demo.uni';

let assets = null;  // Promise of { compiled, files: [[name, bytes]], missing: Set of names }

export function loadAssets() {
  if (!assets) {
    assets = window.ktorvBundle ? unpackBundle(window.ktorvBundle) : fetchSite();
    assets.catch(() => { assets = null; });
  }
  return assets;
}

// What a show starts with: the files as loaded, and those that were missing asked for
// again, in case they were put back since.
export async function showAssets() {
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
