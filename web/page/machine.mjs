// The show's machine, ktorv.js with ktorv.wasm, and what it asks of whoever hosts it: the
// page, or the tests' harness under node. Both make their machines here, so the calls below
// are written once (their other side is platform/web/host.cpp).
//
// Time crosses as the timer's input cycles since the machine started, TimerHz a second, in
// doubles (exact for 240 years); sound as signed 16-bit stereo frames, interleaved, at
// AudioRate a second, the sound card's rate.

export const TimerHz = 1193181;
export const AudioRate = 44100;

// The calls the machine makes of its host (Module.ktorvHost):
//   paceMs(cycle)     how long the main line should wait before it goes on from this
//                     cycle, in ms; 0 goes on at once
//   wait(ms, wakeUp)  the main line is suspended for up to ms, until wakeUp() is called
//                     (Infinity: until the host wants it to go on)
//   picture(number, cycle, screen, palette, screenCrc, paletteCrc, scene)
//                     refresh number's picture, whose scan-out started at cycle: 64,000
//                     indices and 768 6-bit components, their CRC-32s, the routine running
//   audioOpen()       whether sound can be played: the sound card's start fails without
//   audio(samples, cycle)  the sound mixed since the last call, up to cycle
//   audioClose()      no more sound will come
// The arrays a call hands over are views of the machine's memory, good only during the call.
const HostCalls = ['paceMs', 'wait', 'picture', 'audioOpen', 'audio', 'audioClose'];

// One machine runs one show: the music library keeps the drivers a run registered, so a
// second run on the same machine would not get the sound card it asked for.
export class Machine {
  // Resolves to the machine once it is ready to run. createKtorv is what ktorv.js defines;
  // host has the calls above; print takes each line the show writes (its console and its
  // errors); the wasm is compiled (a WebAssembly.Module), or found by locateFile(name).
  static async make(createKtorv, host, { print, compiled = null, locateFile = null }) {
    const ktorvHost = {};
    for (const name of HostCalls) {
      if (typeof host[name] !== 'function') throw new TypeError(`the machine's host has no ${name}()`);
      ktorvHost[name] = host[name].bind(host);
    }
    // The module's own promise never settles when its instantiation fails or it aborts.
    let failed;
    const crashed = new Promise((resolve, reject) => { failed = reject; });
    crashed.catch(() => {});
    const options = {
      ktorvHost,
      print,
      printErr: print,
      onAbort: (what) => failed(what instanceof Error ? what : new Error(String(what))),
    };
    if (compiled) {
      options.instantiateWasm = (imports, done) => {
        WebAssembly.instantiate(compiled, imports).then((instance) => done(instance, compiled), failed);
        return {};
      };
    }
    if (locateFile) options.locateFile = locateFile;
    const module = await Promise.race([createKtorv(options), crashed]);
    return new Machine(module, crashed);
  }

  constructor(module, crashed) {
    this.module = module;
    this.crashed = crashed;  // rejects when the machine aborts
  }

  // The show's files, [name, bytes] each, where the show reads them: its current folder.
  writeFiles(files) {
    for (const [name, bytes] of files) this.module.FS.writeFile(name, bytes);
  }

  // Runs the show with these arguments (['GUS'], ['NOSND', '--from', 'credits'], ...), each
  // reaching the machine as the word it is, and resolves to its exit status, or rejects if
  // the machine aborts on the way.
  run(args) {
    // One NUL-terminated UTF-8 string an argument, one after another.
    const encoder = new TextEncoder();
    const parts = args.map((word) => encoder.encode(`${word}\0`));
    const bytes = new Uint8Array(parts.reduce((n, part) => n + part.length, 0));
    parts.reduce((at, part) => { bytes.set(part, at); return at + part.length; }, 0);
    return Promise.race([
      this.module.ccall('ktorv_start', 'number', ['array', 'number'], [bytes, args.length], { async: true }),
      this.crashed]);
  }

  // Asks a running show to end at its next wait, through its normal shut-down.
  stop() {
    try {
      this.module._ktorv_stop();
    } catch { /* a machine that aborted has stopped already */ }
  }
}
