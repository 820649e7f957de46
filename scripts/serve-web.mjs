// Serves a static folder (the web page, build-web/site) on 127.0.0.1 at the first free port
// from 8070, and prints one line with its address. Ctrl+C stops it.
//
//   node scripts/serve-web.mjs [FOLDER] [FIRST-PORT]
//
// Files go out gzipped to clients that accept it, as any real static host sends them: each
// file is compressed once and kept until it changes. A request that names no file of the
// folder gets a 4xx and the server goes on; none can reach outside the folder or its hidden
// files. Needs nothing but node.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { pipeline } from 'node:stream';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

// Content type, and whether gzip makes the file smaller (PNG is compressed already).
const Types = {
  '.html': ['text/html; charset=utf-8', true],
  '.js': ['text/javascript; charset=utf-8', true],
  '.mjs': ['text/javascript; charset=utf-8', true],
  '.css': ['text/css; charset=utf-8', true],
  '.json': ['application/json', true],
  '.wasm': ['application/wasm', true],
  '.png': ['image/png', false],
};
const OtherType = ['application/octet-stream', true];  // the show's data files among them

// Longer than any path of the folder, short of what the file system refuses.
const MaxTargetBytes = 2048;

// Whether an Accept-Encoding header lets gzip through: named with a q above 0, or not
// named while * is.
export function acceptsGzip(header) {
  if (!header) return false;
  let gzip = null;
  let any = null;
  for (const part of header.split(',')) {
    const [name, ...params] = part.trim().toLowerCase().split(';');
    let q = 1;
    for (const p of params) {
      const m = /^\s*q\s*=\s*([0-9.]+)\s*$/.exec(p);
      if (m) q = Number(m[1]);
    }
    if (name === 'gzip' || name === 'x-gzip') gzip = q;
    else if (name === '*') any = q;
  }
  return (gzip ?? any ?? 0) > 0;
}

// The file a request target names inside base, or the status that refuses it.
function fileOf(base, target) {
  if (target.length > MaxTargetBytes) return { status: 414 };
  // Only the origin form, /path?query; an absolute URL or * names no file here.
  if (!target.startsWith('/')) return { status: 400 };
  let name;
  try {
    name = decodeURIComponent(target.replace(/[?#].*$/s, ''));
  } catch {
    return { status: 400 };  // a malformed escape
  }
  // A null byte ends a name for the system; a backslash separates folders elsewhere.
  if (name.includes('\0') || name.includes('\\')) return { status: 400 };
  const segments = name.split('/').filter((s) => s !== '');
  // No parents, no "." segments, no hidden files, however they were spelt.
  if (segments.some((s) => s.startsWith('.'))) return { status: 403 };
  if (name.endsWith('/')) segments.push('index.html');
  return { file: path.join(base, ...segments) };
}

// One gzipped copy per file, made on its first compressed request and dropped when the
// file changes (a rebuild replaces the folder, so its files too).
function gzipCache() {
  const entries = new Map();
  return async (file, stat, read) => {
    const key = `${stat.ino}:${stat.size}:${stat.mtimeMs}`;
    let entry = entries.get(file);
    if (!entry || entry.key !== key) {
      const gzipped = read().then((bytes) => new Promise((resolve, reject) => {
        zlib.gzip(bytes, { level: 9 }, (error, out) => (error ? reject(error) : resolve(out.length < bytes.length ? out : null)));
      }));
      entry = { key, gzipped };
      entries.set(file, entry);
      gzipped.catch(() => entries.get(file) === entry && entries.delete(file));
    }
    return entry.gzipped;
  };
}

function refuse(request, response, status, headers = {}) {
  const text = `${http.STATUS_CODES[status]}\n`;
  response.writeHead(status, {
    'Content-Type': 'text/plain; charset=utf-8',
    'Content-Length': Buffer.byteLength(text),
    ...headers,
  });
  response.end(request.method === 'HEAD' ? undefined : text);
}

// Starts serving root on loopback; resolves to { server, url } once it listens.
export async function serveFolder(root, firstPort = 8070, lastPort = firstPort + 99) {
  const base = fs.realpathSync(root);
  const gzipped = gzipCache();

  async function answer(request, response) {
    if (request.method !== 'GET' && request.method !== 'HEAD') {
      refuse(request, response, 405, { Allow: 'GET, HEAD' });
      return;
    }
    const { file, status } = fileOf(base, request.url);
    if (!file) {
      refuse(request, response, status);
      return;
    }
    let handle;
    try {
      handle = await fs.promises.open(file, 'r');
    } catch {
      refuse(request, response, 404);  // missing, unreadable, a name too long, a file as a folder
      return;
    }
    let streaming = false;
    try {
      const stat = await handle.stat();
      if (!stat.isFile()) {
        refuse(request, response, 404);  // a folder: none has a listing
        return;
      }
      const [type, compressible] = Types[path.extname(file).toLowerCase()] || OtherType;
      const headers = { 'Content-Type': type, 'Cache-Control': 'no-cache', 'X-Content-Type-Options': 'nosniff' };
      if (compressible) {
        headers.Vary = 'Accept-Encoding';
        if (acceptsGzip(request.headers['accept-encoding'])) {
          const body = await gzipped(file, stat, () => handle.readFile());
          if (body) {
            response.writeHead(200, { ...headers, 'Content-Encoding': 'gzip', 'Content-Length': body.length });
            response.end(request.method === 'HEAD' ? undefined : body);
            return;
          }
        }
      }
      response.writeHead(200, { ...headers, 'Content-Length': stat.size });
      if (request.method === 'HEAD' || stat.size === 0) {
        response.end();
        return;
      }
      // The size sent, even if the file grows meanwhile; a client gone away closes the file.
      streaming = true;
      pipeline(handle.createReadStream({ start: 0, end: stat.size - 1 }), response, () => {});
    } finally {
      if (!streaming) await handle.close();
    }
  }

  const server = http.createServer((request, response) => {
    answer(request, response).catch(() => {
      if (!response.headersSent) refuse(request, response, 500);
      else response.destroy();
    });
  });
  // CONNECT is not a request node hands to the handler; without this it drops the connection.
  server.on('connect', (request, socket) => {
    socket.end('HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
  });
  for (let port = firstPort; port <= lastPort; port++) {
    const listening = await new Promise((resolve, reject) => {
      server.once('error', (e) => (e.code === 'EADDRINUSE' ? resolve(false) : reject(e)));
      server.listen(port, '127.0.0.1', () => resolve(true));
    });
    if (listening) return { server, url: `http://127.0.0.1:${port}/` };
  }
  throw new Error(`no free port from ${firstPort} to ${lastPort}`);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const root = process.argv[2] || path.join(here, '..', 'build-web', 'site');
  const first = Number(process.argv[3] || 8070);
  try {
    const { url } = await serveFolder(root, first);
    console.log(`K-TORV is served at ${url} (Ctrl+C stops it)`);
  } catch (e) {
    console.error(`serve-web: ${e.message}`);
    process.exit(1);
  }
  process.on('SIGINT', () => process.exit(0));
  process.on('SIGTERM', () => process.exit(0));
}
