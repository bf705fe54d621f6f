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
  const lines = createInterface({ input: fake.stdout });
  await new Promise((resolve) => lines.once('line', resolve));
  // Whether a request reached the fake, by the time a hang would show.
  const asked = new Promise((resolve) => {
    lines.on('line', (line) => line === 'request' && resolve(true));
    setTimeout(resolve, hangMs, false).unref();
  });
  return { path, asked };
}

test('a desk that stops answering, trickles or hangs up gives false or null in time', async (t) => {
  for (const mode of ['silent', 'trickle', 'hangup']) {
    await t.test(mode, async () => {
      const { path, asked } = await startFake(mode);
      // A Worker loads its own instance of the addon, with its own desk. The
      // addon reads the process's environment, which a Worker's own env
      // option does not change: the fake is named there.
      process.env.SIMDESK_SOCKET = path;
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
          workerData: { path: join(process.env.COMPANIONS_BIN ?? 'build/bin', 'deskglass.node') },
        });
        worker.once('message', resolve).once('error', reject);
      });
      delete process.env.SIMDESK_SOCKET;
      for (const [result, ms] of results) {
        assert.equal(result, null);
        assert.ok(ms < hangMs, `${mode}: ${ms} ms`);
      }
      assert.ok(await asked, `${mode}: the addon never asked the misbehaving desk`);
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

test("one call's desk requests share its one budget", async () => {
  process.env.SIMDESK_SOCKET = desk.socketPath;
  const addon = loadAddon();
  await desk.control({ op: 'setWindowList', windows: [] });
  await desk.control({ op: 'setAppWindows', pid: process.pid, windows: [{ view: 0x1000, number: 5 }] });
  assert.deepEqual(addon.statusWindows(handle(0x1000)), []);
  // Each request alone would end within the bound; the own window and the
  // window list one after the other cannot.
  await desk.control({ op: 'windowServerDelay', seconds: 0.2 });
  assert.equal(addon.statusWindows(handle(0x1000)), null);
  await desk.control({ op: 'windowServerDelay', seconds: 0 });
});

test('a desk that has gone away gives false or null', async () => {
  const addon = loadAddon();
  await desk.stop();
  desk = undefined;
  const { result, ms } = timed(() => answers(addon));
  assert.deepEqual(result, nothing);
  assert.ok(ms < hangMs, `${ms} ms`);
});
