// The addon's call cost from JavaScript: the median and 90th percentile of
// many calls of each function, on the simulated desk and on Xvfb, beside a
// Node-API function that only returns null. Run by bench/compare-deskglass.
//
//   node calls.mjs                  starts the desks and measures on each
//   node calls.mjs --measure <desk> sets up the desk named in the environment
//                                   and measures in this process
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { connectControl, handle, loadAddon, startSimdesk, startWindows, startXvfb } from '../../deskglass/testdata/harness.mjs';

const bin = process.env.COMPANIONS_BIN ?? 'build/bin';
const rounds = Number(process.env.ROUNDS ?? 5000);

function measure(call) {
  for (let i = 0; i < 200; ++i) call();
  const samples = new Float64Array(rounds);
  for (let i = 0; i < rounds; ++i) {
    const start = process.hrtime.bigint();
    call();
    samples[i] = Number(process.hrtime.bigint() - start) / 1000;
  }
  samples.sort();
  return { median: samples[rounds >> 1], p90: samples[Math.floor(rounds * 0.9)] };
}

const statusWindows = 1024;

// Puts the desk in place for this process: 1,024 status windows, one of them
// this process's own panel, a notched screen and two displays. The own
// window's handle comes back.
async function setUp(desk) {
  if (desk === 'sim') {
    const { control, socket } = await connectControl(process.env.SIMDESK_SOCKET);
    const windows = Array.from({ length: statusWindows }, (_, i) => ({
      layer: 25, number: i + 1, owner: i ? 900 : process.pid, bounds: { X: i, Y: 0, Width: 30, Height: 24 },
    }));
    await control({ op: 'setWindowList', windows });
    await control({ op: 'setAppWindows', pid: process.pid, windows: [
      { view: 0x1000, number: 1, class: 'ElectronNSPanel', styleMask: 0x80, respondsToPreventsActivation: true }] });
    await control({ op: 'setScreens', screens: [
      { frame: [0, 0, 1512, 982], topLeft: [0, 950, 660, 32], topRight: [852, 950, 660, 32], number: 1 }] });
    await control({ op: 'setDisplays', displays: [{ id: 1 }, { id: 2 }] });
    socket.destroy();
    return { own: 0x1000, done: async () => {} };
  }
  const placements = Array.from({ length: statusWindows }, (_, i) => `dock@${i},0,1,24${i ? '' : `+pid=${process.pid}`}`);
  const fixture = await startWindows(process.env.DISPLAY, placements);
  return { own: fixture.ids[0], done: () => fixture.stop() };
}

async function measureHere(desk) {
  const { own, done } = await setUp(desk);
  const floor = createRequire(import.meta.url)(join(bin, '..', 'lib', 'deskglass_floor.node'));
  const addon = loadAddon();
  const rows = [
    ['floor: null from native code', () => floor.nothing()],
    ['preventActivation(own handle)', () => addon.preventActivation(handle(own))],
    ['screenNotches()', () => addon.screenNotches()],
    ['statusWindows()', () => addon.statusWindows()],
    ['statusWindows(own handle)', () => addon.statusWindows(handle(own))],
    ['screensAsleep()', () => addon.screensAsleep()],
  ];
  for (const [name, call] of rows) {
    const { median, p90 } = measure(call);
    console.log(`${desk.padEnd(5)} ${name.padEnd(32)} median ${median.toFixed(1).padStart(8)} us   p90 ${p90.toFixed(1).padStart(8)} us`);
  }
  await done();
}

function child(desk, env) {
  const self = fileURLToPath(import.meta.url);
  const result = spawnSync(process.execPath, [self, '--measure', desk], { env: { ...process.env, ...env }, stdio: 'inherit' });
  if (result.status !== 0) throw new Error(`measuring on ${desk} failed`);
}

if (process.argv[2] === '--measure') {
  await measureHere(process.argv[3]);
} else {
  console.log(`${rounds} calls each; ${statusWindows} status windows on the desk, one of them the host's`);
  const desk = await startSimdesk();
  try {
    child('sim', { SIMDESK_SOCKET: desk.socketPath, DISPLAY: '' });
  } finally {
    await desk.stop();
  }
  const xvfb = await startXvfb();
  try {
    child('x11', { SIMDESK_SOCKET: '', DISPLAY: xvfb.display });
  } finally {
    await xvfb.stop();
  }
}
