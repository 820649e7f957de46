// Makes the built site into one HTML file that plays from a double-click (file://), where a
// browser fetches nothing and loads no modules: the site's index.html with its stylesheet and
// scripts inlined, each module script with its modules joined into one classic script (see
// join-modules.mjs), and before them one script that sets window.ktorvBundle, everything
// else the page loads:
//   worklet  ktorv-audio.js as a data: URL (a worklet takes no Blob URL from file://)
//   wasm     ktorv.wasm, gzipped, in base64
//   data     each file of data/ by name, gzipped, in base64
// Gzip before base64 because base64 of raw data gzips badly when the file is served.
// Written to a temporary file and renamed, so OUT is never half made.
//
//   node scripts/bundle-web.mjs SITE OUT
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { joinModules } from './join-modules.mjs';

const packed = (bytes) => zlib.gzipSync(bytes, { level: 9 }).toString('base64');

// A JS value as script text: JSON, with < escaped so that no </script or <!-- can appear.
const scriptValue = (value) => JSON.stringify(value, null, 1).replace(/</g, '\\u003c');

// Script text as the content of a <script> element. "</script" would end the element:
// "<\/script" means the same inside the strings, patterns and comments it can occur in.
// "<!--" changes how the element ends, and no escape means the same everywhere it can be.
function inlineScript(text, name) {
  if (text.includes('<!--')) throw new Error(`${name} holds "<!--", which a <script> element cannot hold as it is`);
  return text.replace(/<\/(script)/gi, '<\\/$1');
}

function bundlePage(site) {
  const read = (name) => fs.readFileSync(path.join(site, name));
  let html = read('index.html').toString('utf8');

  const dataDir = path.join(site, 'data');
  const dataNames = fs.readdirSync(dataDir, { withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => e.name)
    .sort((a, b) => a.localeCompare(b, 'en', { numeric: true }));
  const data = {};
  for (const name of dataNames) data[name] = packed(fs.readFileSync(path.join(dataDir, name)));
  const bundle = {
    worklet: `data:application/javascript;base64,${read('ktorv-audio.js').toString('base64')}`,
    wasm: packed(read('ktorv.wasm')),
    data,
  };

  let styles = 0;
  html = html.replace(/<link rel="stylesheet" href="([^"]+)">/g, (tag, name) => {
    const css = read(name).toString('utf8');
    if (/<\/style/i.test(css)) throw new Error(`${name} holds "</style"`);
    styles++;
    return `<style>\n${css}</style>`;
  });
  let scripts = 0;
  html = html.replace(/<script( type="module")? src="([^"]+)"><\/script>/g, (tag, module, name) => {
    const text = module ? joinModules(path.join(site, name)) : read(name).toString('utf8');
    const inline = `<script>${inlineScript(text, name)}</script>`;
    return scripts++ === 0 ? `<script>window.ktorvBundle = ${scriptValue(bundle)};</script>\n${inline}` : inline;
  });
  // Anything left that would be fetched from beside the page is missing from the file.
  if (styles === 0 || scripts === 0 || /<link rel="stylesheet"|<script\s[^>]*src=/i.test(html))
    throw new Error('index.html does not link its style and scripts in the plain form this bundler inlines');
  return html;
}

const [site, out] = process.argv.slice(2);
if (!site || !out) {
  console.error('usage: node scripts/bundle-web.mjs SITE OUT');
  process.exit(2);
}
const temporary = path.join(path.dirname(out), `.${path.basename(out)}.${process.pid}.tmp`);
try {
  fs.writeFileSync(temporary, bundlePage(site));
  fs.renameSync(temporary, out);
} catch (e) {
  fs.rmSync(temporary, { force: true });
  console.error(`bundle-web: ${e.message}`);
  process.exit(1);
}
console.error(`The page as one file is ${out}`);
