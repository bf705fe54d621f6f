// Argument lists a JavaScript caller can pass, drawn at random (with a fixed
// seed) from values of every kind: no call throws, crashes or answers
// anything but its documented types.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { handle, loadAddon, startSimdesk } from './testdata/harness.mjs';

let desk;
let addon;

before(async () => {
  desk = await startSimdesk();
  process.env.SIMDESK_SOCKET = desk.socketPath;
  addon = loadAddon();
  await desk.control({
    op: 'setAppWindows',
    pid: process.pid,
    windows: [{ view: 0x1000, number: 11, class: 'ElectronNSPanel', styleMask: 0x80, respondsToPreventsActivation: true }],
  });
  await desk.control({ op: 'setScreens', screens: [{ frame: [0, 0, 800, 600], topLeft: [0, 580, 300, 20], topRight: [500, 580, 300, 20], number: 1 }] });
  await desk.control({ op: 'setWindowList', windows: [{ layer: 25, number: 11, bounds: { X: 1, Y: 2, Width: 3, Height: 4 } }] });
  await desk.control({ op: 'setDisplays', displays: [{ id: 1 }] });
});
after(async () => desk?.stop());

function detachedBuffer() {
  const memory = new ArrayBuffer(8);
  const buffer = Buffer.from(memory);
  structuredClone(memory, { transfer: [memory] });
  return buffer;
}

function values() {
  const typedArrays = [Int8Array, Uint8Array, Uint8ClampedArray, Int16Array, Uint16Array, Int32Array, Uint32Array,
    Float32Array, Float64Array, BigInt64Array, BigUint64Array];
  const revocable = Proxy.revocable({}, {});
  revocable.revoke();
  return [
    undefined, null, true, false, 0, -1, 0.5, NaN, Infinity, 2 ** 53, 0x1000, 0n, 2n ** 64n,
    '', 'deskglass', 'x'.repeat(100000), Symbol('handle'), {}, [], [0x1000], () => 0x1000, new Date(0), /x/,
    ...typedArrays.flatMap((Type) => [new Type(0), new Type(1), new Type(8 / Type.BYTES_PER_ELEMENT)]),
    new DataView(new ArrayBuffer(8)), new ArrayBuffer(8), new SharedArrayBuffer(8),
    Buffer.alloc(0), Buffer.alloc(4), Buffer.alloc(8), Buffer.alloc(9), handle(0x1000), Buffer.alloc(16).subarray(3, 11),
    detachedBuffer(), Buffer.alloc(64 << 20),
    new Proxy(handle(0x1000), {}),
    new Proxy({}, { get() { throw new Error('trap'); }, getPrototypeOf() { throw new Error('trap'); } }),
    revocable.proxy,
  ];
}

// A small deterministic generator, so that a failure can be replayed.
function generator(seed) {
  let state = seed >>> 0;
  return (n) => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state % n;
  };
}

const kinds = {
  preventActivation: (r) => typeof r === 'boolean',
  screenNotches: (r) => r === null || Array.isArray(r),
  statusWindows: (r) => r === null || Array.isArray(r),
  screensAsleep: (r) => r === null || typeof r === 'boolean',
};

test('no argument list makes a function throw or answer outside its types', () => {
  const pool = values();
  const pick = generator(20261218);
  for (const [name, valid] of Object.entries(kinds)) {
    for (const value of pool) assert.ok(valid(addon[name](value)), `${name}(${String(typeof value)})`);
    for (let round = 0; round < 1500; ++round) {
      const args = Array.from({ length: pick(4) }, () => pool[pick(pool.length)]);
      let result;
      assert.doesNotThrow(() => (result = addon[name](...args)), `${name} round ${round}`);
      assert.ok(valid(result), `${name} round ${round}: ${String(result)}`);
    }
  }
});

test('called as a method of anything, or constructed, they still answer', () => {
  for (const name of Object.keys(kinds)) {
    assert.ok(kinds[name](addon[name].call(new Proxy({}, {}), handle(0x1000))));
    assert.doesNotThrow(() => new addon[name](handle(0x1000)));
  }
});
