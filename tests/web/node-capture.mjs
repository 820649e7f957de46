// The page's machine under node, in virtual time: the web host with a clock that never
// holds the main line, so the show runs as fast as it computes. Writes what the page would
// have shown and played as the native capture host's frame log and WAV file, so that the
// two can be compared byte for byte.
//
//   node --no-experimental-fetch tests/web/node-capture.mjs SITE DATA [--frame-log F]
//        [--wav W] -- ARGUMENTS...
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { Machine } from '../../web/page/machine.mjs';

const require = createRequire(import.meta.url);

export async function captureInNode({ site, data, args }) {
  const lines = ['refresh\tcycles\tscreen_crc32\tpalette_crc32\tscene\n'];
  const sound = [];
  let soundFrames = 0;
  const output = [];
  const hex = (n) => n.toString(16).padStart(8, '0');
  const host = {
    paceMs: () => 0,
    wait: (ms, wakeUp) => setImmediate(wakeUp),
    picture(number, cycle, screen, palette, screenCrc, paletteCrc, scene) {
      lines.push(`${number}\t${cycle}\t${hex(screenCrc)}\t${hex(paletteCrc)}\t${scene}\n`);
    },
    audioOpen: () => true,
    audio(samples) {
      sound.push(Buffer.from(samples.buffer.slice(samples.byteOffset, samples.byteOffset + samples.byteLength)));
      soundFrames += samples.length / 2;
    },
    audioClose() {},
  };
  const createKtorv = require(path.resolve(site, 'ktorv.js'));
  const machine = await Machine.make(createKtorv, host, {
    print: (line) => output.push(line),
    locateFile: (name) => path.resolve(site, name),
  });
  machine.writeFiles(fs.readdirSync(data).filter((name) => !name.startsWith('.'))
    .map((name) => [name, fs.readFileSync(path.join(data, name))]));
  const status = await machine.run(args);
  return { status, frameLog: lines.join(''), sound: Buffer.concat(sound), soundFrames, output };
}

// A WAV file as the capture host writes it: 44,100 Hz, 16-bit, stereo.
export function wavFile(pcm) {
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + pcm.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(2, 22);
  header.writeUInt32LE(44100, 24);
  header.writeUInt32LE(44100 * 4, 28);
  header.writeUInt16LE(4, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(pcm.length, 40);
  return Buffer.concat([header, pcm]);
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const args = process.argv.slice(2);
  const dash = args.indexOf('--');
  const [site, data, ...opts] = dash < 0 ? args : args.slice(0, dash);
  const showArgs = dash < 0 ? ['NOSND'] : args.slice(dash + 1);
  const option = (name) => { const i = opts.indexOf(name); return i < 0 ? null : opts[i + 1]; };
  const r = await captureInNode({ site, data, args: showArgs });
  if (option('--frame-log')) fs.writeFileSync(option('--frame-log'), r.frameLog);
  if (option('--wav')) fs.writeFileSync(option('--wav'), wavFile(r.sound));
  for (const line of r.output) console.log(line);
  process.exitCode = r.status;
}
