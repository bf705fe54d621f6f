// The addon as the host loads it, on a private simdesk that plays the desk:
// screens with and without a notch, status windows of other applications and
// of the host, displays that sleep one by one, and the host's own windows.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { Worker } from 'node:worker_threads';
import { handle, loadAddon, startSimdesk } from './testdata/harness.mjs';

let desk;
let addon;

before(async () => {
  desk = await startSimdesk();
  process.env.SIMDESK_SOCKET = desk.socketPath;
  delete process.env.DISPLAY;
  addon = loadAddon();
});
after(async () => desk?.stop());
beforeEach(async () => desk.control({ op: 'reset' }));

// A panel that qualifies for the message, with `changes` applied.
function panel(view, number, changes = {}) {
  return {
    view,
    number,
    class: 'ElectronNSPanel',
    styleMask: 0x80 | 0x1,
    respondsToPreventsActivation: true,
    ...changes,
  };
}

async function messages() {
  return (await desk.control({ op: 'preventsActivationLog', pid: process.pid })).messages;
}

test('the exports are the four functions, in order', () => {
  assert.deepEqual(Object.keys(addon), ['preventActivation', 'screenNotches', 'statusWindows', 'screensAsleep']);
  for (const name of Object.keys(addon)) assert.equal(typeof addon[name], 'function');
});

test('preventActivation sends the message to a hidden non-activating panel only', async () => {
  await desk.control({ op: 'setAppWindows', pid: process.pid, windows: [panel(0x1000, 11)] });
  assert.equal(addon.preventActivation(handle(0x1000)), true);
  assert.deepEqual(await messages(), [{ number: 11, value: true }]);
});

test('preventActivation refuses other arguments and other windows, and leaves them unchanged', async (t) => {
  const cases = [
    ['a visible panel', panel(0x1000, 11, { visible: true })],
    ['the key window', panel(0x1000, 11, { key: true })],
    ['another class', panel(0x1000, 11, { class: 'ElectronNSWindow' })],
    ['no non-activating style', panel(0x1000, 11, { styleMask: 0x1 })],
    ['no private selector', panel(0x1000, 11, { respondsToPreventsActivation: false })],
  ];
  for (const [name, window] of cases) {
    await t.test(name, async () => {
      await desk.control({ op: 'reset' });
      await desk.control({ op: 'setAppWindows', pid: process.pid, windows: [window] });
      assert.equal(addon.preventActivation(handle(0x1000)), false);
      assert.deepEqual(await messages(), []);
    });
  }
  await desk.control({ op: 'reset' });
  await desk.control({ op: 'setAppWindows', pid: process.pid, windows: [panel(0x1000, 11)] });
  const calls = [
    ['no argument', []],
    ['a 4-byte buffer', [Buffer.alloc(4)]],
    ['a 9-byte buffer', [Buffer.alloc(9)]],
    ['a number', [0x1000]],
    ['two arguments', [handle(0x1000), handle(0x1000)]],
    ['a handle naming no window', [handle(0x2000)]],
  ];
  for (const [name, args] of calls) assert.equal(addon.preventActivation(...args), false, name);
  assert.deepEqual(await messages(), []);
});

test('preventActivation tries only the first window with the view', async () => {
  await desk.control({
    op: 'setAppWindows',
    pid: process.pid,
    windows: [panel(0x1000, 11, { visible: true }), panel(0x1000, 12)],
  });
  assert.equal(addon.preventActivation(handle(0x1000)), false);
  assert.deepEqual(await messages(), []);
});

const plain = { frame: [0, 0, 1920, 1080], number: 1 };
// A built-in display to the right of the primary, its top 200 points above the primary's top.
const notched = { frame: [1920, 300, 1512, 982], topLeft: [1920, 1250, 660, 32], topRight: [2772, 1250, 660, 38], number: 7 };

test('screenNotches: no screens and no notch give an empty array', async () => {
  assert.deepEqual(addon.screenNotches(), []);
  await desk.control({ op: 'setScreens', screens: [plain] });
  assert.deepEqual(addon.screenNotches(), []);
});

test('screenNotches measures a notched secondary display from the primary top, keys in order', async () => {
  await desk.control({ op: 'setScreens', screens: [plain, notched, { ...notched, number: 'not a number' }] });
  const notches = addon.screenNotches('extra', 'arguments');
  assert.equal(notches.length, 1);
  assert.deepEqual(Object.keys(notches[0]), ['id', 'x', 'y', 'width', 'height', 'left', 'right', 'notchHeight']);
  assert.deepEqual(notches[0], { id: 7, x: 1920, y: -202, width: 1512, height: 982, left: 660, right: 852, notchHeight: 38 });
});

test('screenNotches on a notched primary', async () => {
  await desk.control({ op: 'setScreens', screens: [{ ...notched, frame: [0, 0, 1512, 982] }, plain] });
  assert.deepEqual(addon.screenNotches().map((n) => [n.id, n.y]), [[7, 0]]);
});

const bounds = (x, width) => ({ X: x, Y: 0, Width: width, Height: 24 });
const statusEntry = (number, owner, x) => ({ layer: 25, number, owner, bounds: bounds(x, 30) });

test('statusWindows lists status-level windows in order and leaves the host panel out', async () => {
  await desk.control({ op: 'setAppWindows', pid: process.pid, windows: [panel(0x5000, 40)] });
  await desk.control({
    op: 'setWindowList',
    windows: [
      { layer: 0, number: 1, owner: 900, bounds: bounds(0, 800) },
      statusEntry(2, 901, 1200),
      'not a dictionary',
      { number: 3, bounds: bounds(1, 1) },
      statusEntry(40, process.pid, 1100),
      statusEntry(4, 902, 1000),
    ],
  });
  const all = addon.statusWindows();
  assert.deepEqual(all.map((w) => w.x), [1200, 1100, 1000]);
  assert.deepEqual(Object.keys(all[0]), ['x', 'y', 'width', 'height']);
  assert.deepEqual(all[0], { x: 1200, y: 0, width: 30, height: 24 });
  assert.deepEqual(addon.statusWindows(handle(0x5000)).map((w) => w.x), [1200, 1000]);
});

test('statusWindows answers null for two arguments, a handle naming no window, and no list', async () => {
  await desk.control({ op: 'setAppWindows', pid: process.pid, windows: [panel(0x5000, 40), panel(0x6000, 0)] });
  await desk.control({ op: 'setWindowList', windows: [statusEntry(2, 901, 1200)] });
  assert.equal(addon.statusWindows(handle(0x5000), handle(0x5000)), null);
  assert.equal(addon.statusWindows(handle(0x7000)), null);
  assert.equal(addon.statusWindows(handle(0x6000)), null, 'a window without a number yet');
  assert.equal(addon.statusWindows(Buffer.alloc(4)), null);
  assert.equal(addon.statusWindows(undefined), null);
  await desk.control({ op: 'setWindowList', windows: null });
  assert.equal(addon.statusWindows(), null);
});

test('statusWindows: an entry without bounds gives null', async () => {
  await desk.control({ op: 'setWindowList', windows: [statusEntry(2, 901, 1200), { layer: 25, number: 3, owner: 901 }] });
  assert.equal(addon.statusWindows(), null);
  await desk.control({
    op: 'setWindowList',
    windows: [statusEntry(2, 901, 1200), { layer: 25, number: 3, bounds: { X: 1, Y: 2, Width: 3 } }],
  });
  assert.equal(addon.statusWindows(), null);
});

test('statusWindows takes 1,024 status windows and gives null for the 1,025th', async () => {
  const entries = Array.from({ length: 1024 }, (_, i) => statusEntry(i + 1, 901, i));
  await desk.control({ op: 'setWindowList', windows: entries });
  assert.equal(addon.statusWindows().length, 1024);
  await desk.control({ op: 'setWindowList', windows: [...entries, statusEntry(5000, 901, 0)] });
  assert.equal(addon.statusWindows(), null);
  await desk.control({ op: 'setWindowList', windows: [...entries, { layer: 0, number: 5000, bounds: bounds(0, 1) }] });
  assert.equal(addon.statusWindows().length, 1024, 'windows at other levels do not count');
});

test('screensAsleep: true when every display sleeps, false with one awake, null otherwise', async () => {
  assert.equal(addon.screensAsleep(), null, 'no display');
  await desk.control({ op: 'setDisplays', displays: [{ id: 1 }, { id: 2 }, { id: 3 }] });
  assert.equal(addon.screensAsleep(), false);
  for (const display of [1, 2]) {
    await desk.control({ op: 'sleepDisplay', display, asleep: true });
    assert.equal(addon.screensAsleep(), false, `display ${display} asleep, 3 awake`);
  }
  await desk.control({ op: 'sleepDisplay', display: 3, asleep: true });
  assert.equal(addon.screensAsleep(), true);
  assert.equal(addon.screensAsleep(1), null);
  assert.equal(addon.screensAsleep(undefined), null);
  await desk.control({ op: 'setDisplays', displays: null });
  assert.equal(addon.screensAsleep(), null);
});

test('from a Worker: window questions answer false or null, the others answer', async () => {
  await desk.control({ op: 'setAppWindows', pid: process.pid, windows: [panel(0x1000, 11)] });
  await desk.control({ op: 'setScreens', screens: [plain, notched] });
  await desk.control({ op: 'setWindowList', windows: [statusEntry(11, process.pid, 1200), statusEntry(2, 901, 1100)] });
  await desk.control({ op: 'setDisplays', displays: [{ id: 1, asleep: true }] });
  const source = `
    const { parentPort, workerData } = require('node:worker_threads');
    const addon = require(workerData.path);
    const own = Buffer.alloc(8);
    own.writeBigUInt64LE(0x1000n);
    parentPort.postMessage({
      preventActivation: addon.preventActivation(own),
      screenNotches: addon.screenNotches(),
      statusWindowsWithHandle: addon.statusWindows(own),
      statusWindows: addon.statusWindows(),
      screensAsleep: addon.screensAsleep(),
    });`;
  const { join } = await import('node:path');
  const path = join(process.env.COMPANIONS_BIN ?? 'build/bin', 'deskglass.node');
  const answers = await new Promise((resolve, reject) => {
    const worker = new Worker(source, { eval: true, workerData: { path } });
    worker.once('message', resolve).once('error', reject);
  });
  assert.deepEqual(answers, {
    preventActivation: false,
    screenNotches: null,
    statusWindowsWithHandle: null,
    statusWindows: [
      { x: 1200, y: 0, width: 30, height: 24 },
      { x: 1100, y: 0, width: 30, height: 24 },
    ],
    screensAsleep: true,
  });
  assert.deepEqual(await messages(), [], 'the Worker touched no window');
  // The main thread still answers, and the panel still qualifies.
  assert.equal(addon.screenNotches().length, 1);
  assert.equal(addon.preventActivation(handle(0x1000)), true);
});
