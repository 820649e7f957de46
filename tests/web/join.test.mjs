// The build's join of ES modules into one classic script (scripts/join-modules.mjs): each
// module once, after what it imports, nothing left global, and every form it cannot join
// refused with where it is. Then the sound player as the site ships it, joined, run as the
// page's thread runs it: it plays what it is sent, sample for sample, across chunks and an
// underrun, and keeps the CRC of it only when asked.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import zlib from 'node:zlib';
import { JoinError, joinModules } from '../../scripts/join-modules.mjs';
import { site, tempDir } from './browser.mjs';

describe('joining modules', () => {
  const dir = tempDir('join');
  after(() => fs.rmSync(dir, { recursive: true, force: true }));
  // The modules of one case, by file name; returns the entry's path.
  let cases = 0;
  const write = (files) => {
    const folder = path.join(dir, String(cases++));
    for (const [name, text] of Object.entries(files)) {
      fs.mkdirSync(path.dirname(path.join(folder, name)), { recursive: true });
      fs.writeFileSync(path.join(folder, name), text);
    }
    return path.join(folder, 'main.mjs');
  };

  test('each module once, after what it imports, in one block that leaves no global', () => {
    // main imports both; both import the log. The log's function is called before its
    // place in the file, as a module's top-level function can be.
    const entry = write({
      'main.mjs': "import { add } from './lib/add.mjs';\nimport { double } from './lib/double.mjs';\nsay(add(double(2), 1));\nfunction say(n) { record(`main ${n}`); }\nimport { record } from './lib/log.mjs';\n",
      'lib/add.mjs': "import {\n  record,\n} from './log.mjs';\nrecord('add');\nexport const add = (a, b) => a + b;\n",
      'lib/double.mjs': "import { record, lines } from './log.mjs';\nrecord('double');\nexport function double(n) { return 2 * n + lines.length * 0; }\n",
      'lib/log.mjs': "export const lines = [];\nexport function record(line) { lines.push(line); globalThis.seen = lines; }\nrecord('log');\n",
    });
    const script = joinModules(entry);
    assert.deepEqual([...script.matchAll(/^\/\/ --- (.+) ---$/gm)].map((m) => m[1]),
      ['lib/log.mjs', 'lib/add.mjs', 'lib/double.mjs', 'main.mjs']);
    const global = {};
    vm.runInNewContext(script, global);
    assert.deepEqual([...global.seen], ['log', 'add', 'double', 'main 5']);
    assert.deepEqual(Object.keys(global), ['seen'], 'globals left');
  });

  test('refuses what it cannot join, saying where', () => {
    const other = "export const a = 1;\nexport function f() {}\n";
    const refusals = [
      ['a namespace import', { 'main.mjs': "import * as m from './m.mjs';\n", 'm.mjs': other }, /^main\.mjs:1: the join handles only/],
      ['a default import', { 'main.mjs': "import a from './m.mjs';\n", 'm.mjs': other }, /^main\.mjs:1: the join handles only/],
      ['a default export', { 'main.mjs': "\nexport default function f() {}\n" }, /^main\.mjs:2: the join handles only/],
      ['a list of exports', { 'main.mjs': "const a = 1;\nexport { a };\n" }, /^main\.mjs:2: the join handles only/],
      ['a re-export', { 'main.mjs': "export * from './m.mjs';\n", 'm.mjs': other }, /^main\.mjs:1: the join handles only/],
      ['a renamed import', { 'main.mjs': "import { a as b } from './m.mjs';\n", 'm.mjs': other }, /^main\.mjs:1: cannot join an import of "a as b"/],
      ['a name the module does not export', { 'main.mjs': "import { a, g } from './m.mjs';\n", 'm.mjs': other }, /^main\.mjs:1: m\.mjs does not export g$/],
      ['a name two modules declare', { 'main.mjs': "import { a } from './m.mjs';\n\nfunction f() {}\n", 'm.mjs': other },
        /^main\.mjs:3: Identifier 'f' has already been declared$/],
      ['an import and a declaration of one name', { 'main.mjs': "import { a } from './m.mjs';\nconst a = 2;\n", 'm.mjs': other },
        /^main\.mjs:2: Identifier 'a' has already been declared$/],
      ['modules that import each other', { 'main.mjs': "import { b } from './b.mjs';\nexport const a = 1;\n", 'b.mjs': "import { a } from './main.mjs';\nexport const b = 1;\n" },
        /^cannot join modules that import each other: main\.mjs -> b\.mjs -> main\.mjs$/],
      ['a var', { 'main.mjs': "const a = 1;\nvar b = a;\n" }, /^main\.mjs:2: use let or const/],
      ['an import at run time', { 'main.mjs': "const m = import('./m.mjs');\n", 'm.mjs': other }, /^main\.mjs:1: cannot join a module that imports at run time/],
      ['import.meta', { 'main.mjs': "const here = import.meta.url;\n" }, /^main\.mjs:1: cannot join a module that reads import\.meta/],
      ['a module that is not there', { 'main.mjs': "import { a } from './gone.mjs';\n" }, /^gone\.mjs: no such module$/],
      ['a syntax error', { 'main.mjs': "const a = 1;\nconst b = ;\n" }, /^main\.mjs:2: Unexpected token ';'$/],
    ];
    for (const [what, files, message] of refusals) {
      assert.throws(() => joinModules(write(files)), (e) => e instanceof JoinError && message.test(e.message), what);
    }
  });
});

describe('the sound player as the site ships it', () => {
  // ktorv-audio.js run as the page runs it where there is no AudioWorklet: a classic script
  // given the worklet scope's base class, registerProcessor and currentFrame.
  function loadPlayer() {
    let Processor = null;
    const scope = {
      AudioWorkletProcessor: class {
        constructor() {
          this.port = { sent: [], postMessage(m) { this.sent.push(m); }, onmessage: null };
        }
      },
      registerProcessor: (name, p) => { Processor = p; },
      currentFrame: 0,
    };
    vm.runInNewContext(fs.readFileSync(path.join(site, 'ktorv-audio.js'), 'utf8'), scope);
    return { Processor, scope };
  }

  // The player fed chunks of these sizes in frames, each sent before the block of 128
  // frames it is listed at, the end after the last, then blocks until it has drained. The
  // samples are 1, 2, 3, ... so that silence (0) shows where nothing was played.
  function play(processorOptions, chunks) {
    const { Processor, scope } = loadPlayer();
    const player = new Processor({ processorOptions });
    const send = (m) => player.port.onmessage({ data: m });
    let next = 1;
    const heard = [];
    for (let block = 0; block < 100 && !player.port.sent.some((m) => m.drained); block++) {
      for (const c of chunks.filter((c) => c.at === block)) send({ samples: Int16Array.from({ length: c.frames * 2 }, () => next++) });
      if (block === Math.max(...chunks.map((c) => c.at))) send({ end: true });
      const outputs = [[new Float32Array(128), new Float32Array(128)]];
      player.process([], outputs);
      scope.currentFrame += 128;
      for (let i = 0; i < 128; i++) heard.push(Math.round(outputs[0][0][i] * 32768), Math.round(outputs[0][1][i] * 32768));
    }
    send({ report: 1 });
    return { sent: player.port.sent, report: player.port.sent.find((m) => m.report === 1), played: heard.filter((s) => s !== 0) };
  }

  test('plays every sample it is sent, in order, and keeps their CRC only when asked', () => {
    // Chunks shorter and longer than a block, one of a single frame; the start waits for
    // 200 frames, so the first block is silent; the chunk at block 6 comes after the player
    // has run dry.
    const chunks = [{ at: 0, frames: 150 }, { at: 1, frames: 1 }, { at: 1, frames: 77 }, { at: 2, frames: 300 },
                    { at: 6, frames: 129 }, { at: 6, frames: 64 }, { at: 7, frames: 1000 }];
    const total = chunks.reduce((sum, c) => sum + c.frames, 0);
    const samples = Int16Array.from({ length: total * 2 }, (_, i) => i + 1);
    for (const crc of [true, false, undefined]) {
      const { sent, report, played } = play({ startFrames: 200, crc }, chunks);
      assert.equal(report.consumed, total, `frames played (crc: ${crc})`);
      assert.deepEqual(played, [...samples], `the sound played (crc: ${crc})`);
      assert.equal(sent.filter((m) => m.anchor).length, 2, `started, and again after running dry (crc: ${crc})`);
      assert.equal(report.underruns, 1, `ran dry once (crc: ${crc})`);
      assert.ok(sent.some((m) => m.drained), `drained (crc: ${crc})`);
      const bytes = Buffer.alloc(total * 4);
      samples.forEach((s, i) => bytes.writeInt16LE(s, i * 2));
      assert.equal(report.crc, crc ? zlib.crc32(bytes) : null, `the CRC of the little-endian bytes played, only when asked (crc: ${crc})`);
    }
  });
});
