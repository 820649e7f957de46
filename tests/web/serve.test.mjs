// The page as one file (build-web/ktorv.html) holds the site, byte for byte; and the
// project's server sends the site's files gzipped with their types, and answers whatever
// it cannot serve with a 4xx, serving on after it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { joinModules } from '../../scripts/join-modules.mjs';
import { serveFolder } from '../../scripts/serve-web.mjs';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const site = path.join(top, 'build-web', 'site');
const singleFile = path.join(top, 'build-web', 'ktorv.html');

// Every file of the site, as paths under it with /.
function siteFiles(dir = site, prefix = '') {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? siteFiles(path.join(dir, e.name), `${prefix}${e.name}/`) : [`${prefix}${e.name}`]);
}

describe('the page as one file', () => {
  let html;
  let index;
  before(() => {
    html = fs.readFileSync(singleFile, 'utf8');
    index = fs.readFileSync(path.join(site, 'index.html'), 'utf8');
  });

  const scriptsOf = (text) => [...text.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)].map((m) => ({ attributes: m[1], text: m[2] }));
  const withoutStyleAndScripts = (text) => text
    .replace(/<style>[\s\S]*?<\/style>|<link rel="stylesheet"[^>]*>/g, '')
    .replace(/<script\b[^>]*>[\s\S]*?<\/script>\n?/g, '');

  // The script that sets window.ktorvBundle, run on its own.
  function bundleOf(text) {
    const scripts = scriptsOf(text).filter((s) => s.text.startsWith('window.ktorvBundle ='));
    assert.equal(scripts.length, 1, 'one script sets window.ktorvBundle');
    const window = {};
    vm.runInNewContext(scripts[0].text, { window });
    return window.ktorvBundle;
  }

  test('holds the worklet, the wasm and every data file of the site, byte for byte', () => {
    const bundle = bundleOf(html);
    const unpack = (text) => zlib.gunzipSync(Buffer.from(text, 'base64'));
    const prefix = 'data:application/javascript;base64,';
    assert.ok(bundle.worklet.startsWith(prefix));
    assert.ok(Buffer.from(bundle.worklet.slice(prefix.length), 'base64').equals(fs.readFileSync(path.join(site, 'ktorv-audio.js'))), 'worklet');
    assert.ok(unpack(bundle.wasm).equals(fs.readFileSync(path.join(site, 'ktorv.wasm'))), 'ktorv.wasm');
    const dataNames = fs.readdirSync(path.join(site, 'data')).sort();
    assert.deepEqual(Object.keys(bundle.data).sort(), dataNames);
    for (const name of dataNames)
      assert.ok(unpack(bundle.data[name]).equals(fs.readFileSync(path.join(site, 'data', name))), name);
    // What the served page fetches, by its list, is what the single file holds.
    const { files } = JSON.parse(fs.readFileSync(path.join(site, 'manifest.json'), 'utf8'));
    assert.deepEqual(files.map((f) => f.name), ['ktorv.wasm', ...dataNames.map((n) => `data/${n}`)]);
  });

  test('is index.html with its style and scripts inside, and fetches nothing', () => {
    assert.equal(withoutStyleAndScripts(html), withoutStyleAndScripts(index));
    const style = /<style>\n([\s\S]*?)<\/style>/.exec(html);
    assert.equal(style?.[1], fs.readFileSync(path.join(site, 'ktorv.css'), 'utf8'));
    // The page's scripts in their order, the linked ones inlined (a module with its imports
    // joined in), the bundle's before them.
    const expected = scriptsOf(index).map((s) => {
      const src = /src="([^"]+)"/.exec(s.attributes);
      if (!src) return { ...s, name: 'inline' };
      const file = path.join(site, src[1]);
      const text = /type="module"/.test(s.attributes) ? joinModules(file) : fs.readFileSync(file, 'utf8');
      return { attributes: '', text, name: src[1] };
    });
    const first = expected.findIndex((s) => s.name !== 'inline');
    const inline = scriptsOf(html);
    assert.ok(inline[first]?.text.startsWith('window.ktorvBundle ='), 'the bundle\'s script comes before the page\'s');
    inline.splice(first, 1);
    assert.equal(inline.length, expected.length);
    expected.forEach((e, i) => {
      assert.equal(inline[i].attributes, e.attributes, e.name);
      const text = inline[i].text.replace(/<\\\/script/gi, (m) => m.replace('\\', ''));
      assert.ok(text === e.text, e.name);
    });
    const references = [...html.matchAll(/\b(?:src|href)\s*=\s*"([^"]*)"/gi)].map((m) => m[1]);
    assert.deepEqual(references.filter((r) => !r.startsWith('data:')), []);
  });
});

// One request through node's client, which leaves the body as it came.
function get(url, { method = 'GET', headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const request = http.request(url, { method, headers, agent: false }, (response) => {
      const chunks = [];
      response.on('data', (c) => chunks.push(c));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks) }));
    });
    request.on('error', reject);
    request.end();
  });
}

// Bytes as they are, over a socket of its own: the status line's code, or null when the
// server closes without one.
function rawRequest(port, bytes) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    const chunks = [];
    const timer = setTimeout(() => { socket.destroy(); reject(new Error('no answer in 5 s')); }, 5000);
    socket.on('connect', () => socket.write(bytes));  // the server closes: every request says Connection: close or is refused
    socket.on('data', (c) => chunks.push(c));
    socket.on('error', () => {});  // a reset after the answer is fine
    socket.on('close', () => {
      clearTimeout(timer);
      const m = /^HTTP\/1\.1 (\d{3})/.exec(Buffer.concat(chunks).toString('latin1'));
      resolve(m ? Number(m[1]) : null);
    });
  });
}

describe('the server', () => {
  let server;
  let url;
  let port;
  before(async () => {
    ({ server, url } = await serveFolder(site, 8370, 8469));
    port = server.address().port;
  });
  after(() => server?.close());

  const Types = {
    'index.html': 'text/html; charset=utf-8',
    'ktorv.js': 'text/javascript; charset=utf-8',
    'page/main.mjs': 'text/javascript; charset=utf-8',
    'ktorv-audio.js': 'text/javascript; charset=utf-8',
    'ktorv.css': 'text/css; charset=utf-8',
    'ktorv.wasm': 'application/wasm',
    'manifest.json': 'application/json',
  };
  const typeOf = (name) => Types[name] ?? (name.startsWith('data/') ? 'application/octet-stream'
    : name.endsWith('.mjs') ? Types['page/main.mjs'] : null);

  test('sends every file of the site with its type, gzipped to clients that take gzip', async () => {
    const files = siteFiles();
    assert.ok(files.includes('ktorv.wasm') && files.includes('data/demo.uni'));
    for (const name of files) {
      const bytes = fs.readFileSync(path.join(site, name));
      const gzipped = await get(url + name, { headers: { 'Accept-Encoding': 'gzip, deflate, br' } });
      const plain = await get(url + name);
      const head = await get(url + name, { method: 'HEAD', headers: { 'Accept-Encoding': 'gzip' } });
      for (const r of [gzipped, plain, head]) {
        assert.equal(r.status, 200, name);
        assert.equal(r.headers['content-type'], typeOf(name), name);
        assert.equal(r.headers.vary, 'Accept-Encoding', name);
        assert.equal(r.headers['x-content-type-options'], 'nosniff', name);
      }
      assert.equal(gzipped.headers['content-encoding'], 'gzip', name);
      assert.equal(Number(gzipped.headers['content-length']), gzipped.body.length, name);
      assert.ok(gzipped.body.length < bytes.length, name);
      assert.ok(zlib.gunzipSync(gzipped.body).equals(bytes), `${name} gunzipped`);
      assert.equal(plain.headers['content-encoding'], undefined, name);
      assert.ok(plain.body.equals(bytes), `${name} plain`);
      assert.equal(head.headers['content-length'], gzipped.headers['content-length'], name);
      assert.equal(head.body.length, 0, name);
    }
  });

  test('gzips exactly when the client\'s Accept-Encoding allows it', async () => {
    const cases = [
      ['gzip', true], ['GZip', true], ['x-gzip', true], ['deflate, gzip;q=0.5, br', true], ['*', true],
      ['gzip;q=0', false], ['gzip; q=0.000', false], ['br', false], ['identity', false], ['*;q=0', false],
      ['*, gzip;q=0', false], ['', false],
    ];
    for (const [accept, gzip] of cases) {
      const r = await get(`${url}ktorv.js`, { headers: { 'Accept-Encoding': accept } });
      assert.equal(r.headers['content-encoding'], gzip ? 'gzip' : undefined, `Accept-Encoding: ${accept}`);
    }
  });

  test('answers what it cannot serve with a 4xx, and serves on', async () => {
    const long = (n) => 'a'.repeat(n);
    const target = (t) => `GET ${t} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`;
    const cases = [
      ['a null byte, escaped', target('/%00'), 400],
      ['a null byte inside a name', target('/a%00b'), 400],
      ['a null byte as it is', target('/a\0b'), 400],
      ['an empty name', target('//'), 200],  // empty names count for nothing, as on most hosts
      ['an empty name before a folder outside', target('//etc/passwd'), 404],
      ['the parent', target('/../'), 403],
      ['the parent, then a file', target('/../../../../etc/passwd'), 403],
      ['the parent, escaped', target('/%2e%2e/'), 403],
      ['the parent, one dot escaped', target('/.%2e/etc/passwd'), 403],
      ['the parent with an escaped slash', target('/..%2fetc%2fpasswd'), 403],
      ['the parent, all escaped', target('/%2e%2e%2fetc%2fpasswd'), 403],
      ['the parent with a backslash', target('/..\\etc\\passwd'), 400],
      ['the parent with an escaped backslash', target('/..%5cetc%5cpasswd'), 400],
      ['a hidden file', target('/.ktorv'), 403],
      ['a long path', target(`/${long(5000)}`), 414],
      ['a name longer than the system takes', target(`/${long(300)}`), 404],
      ['a path longer than any header', target(`/${long(20000)}`), 431],
      ['a malformed escape', target('/%zz'), 400],
      ['a cut escape', target('/index.html%e0%a4%a'), 400],
      ['a folder without index', target('/data/'), 404],
      ['a folder without its slash', target('/data'), 404],
      ['a file as a folder', target('/index.html/'), 404],
      ['a missing file', target('/nothing.js'), 404],
      ['an absolute URL', target('http://elsewhere/index.html'), 400],
      ['an asterisk', target('*'), 400],
      ['POST', 'POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n', 405],
      ['DELETE', 'DELETE /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n', 405],
      ['OPTIONS', 'OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n', 405],
      ['CONNECT', 'CONNECT elsewhere:443 HTTP/1.1\r\nHost: elsewhere:443\r\n\r\n', 405],
      ['an upgrade to another protocol, which it need not make', 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade, close\r\n\r\n', 200],
      ['a method nobody knows', 'BREW / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n', 400],
      ['not HTTP', 'hello\r\n\r\n', 400],
    ];
    for (const [what, bytes, status] of cases) {
      assert.equal(await rawRequest(port, bytes), status, what);
      assert.equal((await get(url)).status, 200, `serving after ${what}`);
    }
  });

  test('a file changed after it was sent gzipped is sent as it is now', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ktorv-serve-'));
    const other = await serveFolder(dir, 8370, 8469);
    try {
      const file = path.join(dir, 'a.js');
      for (const text of ['let a = 1; // ' + 'x'.repeat(100), 'let a = 22; // ' + 'y'.repeat(200)]) {
        fs.writeFileSync(`${file}.new`, text);
        fs.renameSync(`${file}.new`, file);  // as a rebuild replaces its files
        const r = await get(`${other.url}a.js`, { headers: { 'Accept-Encoding': 'gzip' } });
        assert.equal(zlib.gunzipSync(r.body).toString(), text);
      }
    } finally {
      other.server.close();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('./run --web\'s command takes the first free port on loopback and prints one line', async () => {
    // The suite's server holds its port: the command must go on to the next.
    const child = spawn(process.execPath, [path.join(top, 'scripts', 'serve-web.mjs'), site, String(port)], { stdio: ['ignore', 'pipe', 'inherit'] });
    try {
      const line = await new Promise((resolve, reject) => {
        let out = '';
        child.stdout.on('data', (c) => { out += c; if (out.includes('\n')) resolve(out); });
        child.on('exit', (code) => reject(new Error(`exited with ${code}`)));
      });
      const m = /^K-TORV is served at http:\/\/127\.0\.0\.1:(\d+)\/ \(Ctrl\+C stops it\)\n$/.exec(line);
      assert.ok(m, line);
      assert.ok(Number(m[1]) > port);
      assert.equal((await get(`http://127.0.0.1:${m[1]}/`)).status, 200);
    } finally {
      child.kill('SIGTERM');
    }
    assert.equal(server.address().address, '127.0.0.1');
  });
});
