// The page's machine (ktorv.wasm with the web host) under node, in virtual time: what it
// would show and play must be the native capture's, byte for byte.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { captureInNode, wavFile } from './node-capture.mjs';
import { dataDir, nativeRun, site, tempDir } from './browser.mjs';

test('the page machine makes the native frame log and sound', async (t) => {
  for (const args of [['GUS'], ['GUS', '--from', 'credits'], ['NOSND', '--from', 'tunnel']]) {
    await t.test(args.join(' '), async () => {
      const dir = tempDir('machine');
      nativeRun([...args, '--frame-log', path.join(dir, 'native.tsv'), '--wav', path.join(dir, 'native.wav')]);
      const web = await captureInNode({ site, data: dataDir, args });
      assert.equal(web.status, 0);
      assert.ok(web.frameLog === fs.readFileSync(path.join(dir, 'native.tsv'), 'utf8'), 'frame logs differ');
      const nativeWav = fs.readFileSync(path.join(dir, 'native.wav'));
      assert.ok(wavFile(web.sound).equals(nativeWav), `sound differs (${web.soundFrames} frames)`);
      fs.rmSync(dir, { recursive: true });
    });
  }
});

test('the page machine turns down what it cannot run, with the reason', async (t) => {
  const cases = [
    { args: ['GUS', '--from', 'nowhere'], status: 1, line: /--from needs a scene: title, .* or credits/ },
    { args: ['NOSND', '--from'], status: 1, line: /--from needs a scene/ },
    // An argument arrives whole, as on the native command line: "credits x" is no scene.
    { args: ['GUS', '--from', 'credits x'], status: 1, line: /--from needs a scene/ },
    { args: ['NOSND', '--record', 'x.mkv'], status: 1, line: /unknown option --record/ },
    { args: ['HELLO'], status: 0, line: /NOSND for no sound/ },
  ];
  for (const c of cases) {
    await t.test(c.args.join(' '), async () => {
      const web = await captureInNode({ site, data: dataDir, args: c.args });
      assert.equal(web.status, c.status);
      assert.match(web.output.join('\n'), c.line);
      assert.equal(web.frameLog.split('\n').length, 2, 'no picture');
    });
  }
  await t.test('no music module', async () => {
    const dir = tempDir('nomodule');
    for (const name of fs.readdirSync(dataDir)) if (name !== 'demo.uni' && !name.startsWith('.')) fs.copyFileSync(path.join(dataDir, name), path.join(dir, name));
    const web = await captureInNode({ site, data: dir, args: ['GUS'] });
    assert.equal(web.status, 1);
    assert.match(web.output.join('\n'), /^3\n.*demo\.uni: /m);
    fs.rmSync(dir, { recursive: true });
  });
});
