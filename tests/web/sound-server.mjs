// A sound server for the browsers that play through one (Firefox and WebKitGTK): a
// PulseAudio daemon of the tests' own with a null sink at the show's format and nothing
// else, in a private runtime folder, so that it neither meets nor disturbs any other server
// on the machine. Headless Chromium needs none; without a server Firefox's AudioContext never
// starts.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Resolves once the daemon answers; stop() ends it and removes its folder. The daemon is
// also ended when this process exits, however the tests end.
export async function startSoundServer() {
  const top = fs.mkdtempSync(path.join(os.tmpdir(), 'ktorv-pulse-'));
  for (const d of ['run', 'state', 'home']) fs.mkdirSync(path.join(top, d));
  const socket = path.join(top, 'run', 'native');
  fs.writeFileSync(path.join(top, 'server.pa'),
    'load-module module-null-sink sink_name=out format=s16le rate=44100 channels=2\n' +
    `load-module module-native-protocol-unix auth-anonymous=1 socket=${socket}\n` +
    'set-default-sink out\n');
  // No client of this server starts one of its own when this one is not there.
  fs.writeFileSync(path.join(top, 'client.conf'), 'autospawn = no\n');
  const clientEnv = {
    PULSE_SERVER: `unix:${socket}`,
    PULSE_CLIENTCONFIG: path.join(top, 'client.conf'),
    PULSE_RUNTIME_PATH: path.join(top, 'run'),
  };
  const serverEnv = {
    ...clientEnv,
    PATH: process.env.PATH,
    HOME: path.join(top, 'home'),
    XDG_RUNTIME_DIR: path.join(top, 'run'),
    XDG_CONFIG_HOME: path.join(top, 'home'),
    PULSE_STATE_PATH: path.join(top, 'state'),
    // Without a session bus it would start one on the X display and leave it running.
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(top, 'no-bus')}`,
  };
  const log = fs.openSync(path.join(top, 'server.log'), 'w');
  // User mode, no default configuration (-n); it never exits by itself and no client may end it.
  const daemon = spawn('pulseaudio', ['-n', '-F', path.join(top, 'server.pa'), '--daemonize=no',
    '--exit-idle-time=-1', '--disallow-exit', '--use-pid-file=no', '--log-target=stderr'],
  { cwd: top, env: serverEnv, stdio: ['ignore', log, log] });
  fs.closeSync(log);
  let exited = false;
  const ended = new Promise((resolve) => daemon.once('exit', () => { exited = true; resolve(); }));
  const killOnExit = () => {
    daemon.kill('SIGKILL');
    fs.rmSync(top, { recursive: true, force: true });
  };
  process.once('exit', killOnExit);
  const serverLog = () => fs.readFileSync(path.join(top, 'server.log'), 'utf8').trim();

  const stop = async () => {
    process.removeListener('exit', killOnExit);
    if (!exited) {
      daemon.kill('SIGTERM');
      const timer = setTimeout(() => daemon.kill('SIGKILL'), 5000);
      await ended;
      clearTimeout(timer);
    }
    fs.rmSync(top, { recursive: true, force: true });
  };

  const answers = () => new Promise((resolve) => {
    execFile('pactl', ['info'], { env: { ...process.env, ...clientEnv }, timeout: 5000 }, (e) => resolve(!e));
  });
  const until = Date.now() + 15000;
  try {
    for (;;) {
      if (exited) throw new Error(`the pulseaudio daemon ended at start-up: ${serverLog()}`);
      if (fs.existsSync(socket) && await answers()) break;
      if (Date.now() > until) throw new Error(`the pulseaudio daemon did not answer within 15 s: ${serverLog()}`);
      await sleep(100);
    }
  } catch (e) {
    await stop();
    throw e;
  }
  return { env: clientEnv, stop };
}
