// Every desk call of the addon ends within its 250 ms bound: a desk that
// stops answering, trickles its reply or hangs up gives false or null, never
// a hang of the calling thread; a desk that answers again is used again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { handle, loadAddon, startSimdesk } from './testdata/harness.mjs';

// The bound is 250 ms a call; a hang shows as far more. The slack keeps a
// loaded machine (or the sanitizer tree) from failing the test.
const hangMs = 5000;

function timed(call) {
  const start = performance.now();
  const result = call();
  return { result, ms: performance.now() - start };
}

const answers = (addon) => ({
  preventActivation: addon.preventActivation(handle(0x1000)),
  screenNotches: addon.screenNotches(),
  statusWindows: addon.statusWindows(),
  statusWindowsWithHandle: addon.statusWindows(handle(0x1000)),
  screensAsleep: addon.screensAsleep(),
});
const nothing = {
  preventActivation: false,
  screenNotches: null,
  statusWindows: null,
  statusWindowsWithHandle: null,
  screensAsleep: null,
};

let desk;
const fakes = [];
let directory;

before(async () => {
  directory = mkdtempSync(join(tmpdir(), 'deskglass-bound-'));
  desk = await startSimdesk();
});
after(async () => {
  for (const fake of fakes) if (fake.exitCode === null) process.kill(fake.pid, 'SIGTERM');
  await desk?.stop();
  rmSync(directory, { recursive: true, force: true });
});

async function startFake(mode) {
  const path = join(directory, mode);
  const program = fileURLToPath(new URL('./testdata/fake_desk.mjs', import.meta.url));
  const fake = spawn(process.execPath, [program, mode, path], { stdio: ['ignore', 'pipe', 'inherit'] });
  fakes.push(fake);
  await new Promise((resolve) => createInterface({ input: fake.stdout }).once('line', resolve));
  return path;
}

test('a desk that stops answering, trickles or hangs up gives false or null in time', async (t) => {
  for (const mode of ['silent', 'trickle', 'hangup']) {
    await t.test(mode, async () => {
      const path = await startFake(mode);
      // A Worker loads its own instance of the addon, with its own desk.
      const { Worker } = await import('node:worker_threads');
      const source = `
        const { parentPort, workerData } = require('node:worker_threads');
        const addon = require(workerData.path);
        const times = [];
        for (const call of [() => addon.statusWindows(), () => addon.screensAsleep()]) {
          const start = performance.now();
          const result = call();
          times.push([result, performance.now() - start]);
        }
        parentPort.postMessage(times);`;
      const results = await new Promise((resolve, reject) => {
        const worker = new Worker(source, {
          eval: true,
          env: { ...process.env, SIMDESK_SOCKET: path },
          workerData: { path: join(process.env.COMPANIONS_BIN ?? 'build/bin', 'deskglass.node') },
        });
        worker.once('message', resolve).once('error', reject);
      });
      for (const [result, ms] of results) {
        assert.equal(result, null);
        assert.ok(ms < hangMs, `${mode}: ${ms} ms`);
      }
    });
  }
});

test('on the main thread, a desk that answers too late gives false or null, then answers again', async () => {
  process.env.SIMDESK_SOCKET = desk.socketPath;
  const addon = loadAddon();
  await desk.control({ op: 'setDisplays', displays: [{ id: 1, asleep: true }] });
  await desk.control({ op: 'setWindowList', windows: [] });
  await desk.control({ op: 'setAppWindows', pid: process.pid, windows: [{ view: 0x1000, number: 5 }] });
  assert.equal(addon.screensAsleep(), true);

  await desk.control({ op: 'windowServerDelay', seconds: 1 });
  const { result, ms } = timed(() => answers(addon));
  assert.deepEqual(result, nothing);
  assert.ok(ms < hangMs, `${ms} ms`);

  await desk.control({ op: 'windowServerDelay', seconds: 0 });
  assert.deepEqual(answers(addon), {
    preventActivation: false,
    screenNotches: [],
    statusWindows: [],
    statusWindowsWithHandle: [],
    screensAsleep: true,
  });
});

test('a desk that has gone away gives false or null', async () => {
  const addon = loadAddon();
  await desk.stop();
  desk = undefined;
  const { result, ms } = timed(() => answers(addon));
  assert.deepEqual(result, nothing);
  assert.ok(ms < hangMs, `${ms} ms`);
});
