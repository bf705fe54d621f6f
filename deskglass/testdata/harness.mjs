// What the addon's node tests share: the built addon, a private simdesk with
// its control connection, a private Xvfb, and the desk_x11_windows fixture.
// Every child is started here and stopped by its own pid.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createConnection } from 'node:net';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

export const bin = process.env.COMPANIONS_BIN ?? 'build/bin';
export const tests = join(bin, '..', 'tests');
const require = createRequire(import.meta.url);

// The addon, loaded with the desk the environment names at this moment: the
// backend is chosen once, when the module is first loaded in a thread.
export function loadAddon(path = join(bin, 'deskglass.node')) {
  return require(path);
}

// A buffer holding a content-view address, as the host gives out a window's handle.
export function handle(address) {
  const buffer = Buffer.alloc(8);
  buffer.writeBigUInt64LE(BigInt(address));
  return buffer;
}

// The environment for the programs that are not node: the sanitizer tree
// preloads its runtime into node alone.
function plainEnvironment(extra = {}) {
  const environment = { ...process.env, ...extra };
  delete environment.LD_PRELOAD;
  return environment;
}

// The first line of a child's standard output.
function firstLine(child) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (line) => resolve(line));
    child.once('exit', (code) => reject(new Error(`${child.spawnfile} ended with ${code} before its first line`)));
  });
}

function stopper(child) {
  return async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((resolve) => child.once('exit', resolve));
    process.kill(child.pid, 'SIGTERM');
    await exited;
  };
}

// A control connection to the simdesk at socketPath: control(request) gives
// the reply and expects "ok" in it.
export async function connectControl(socketPath) {
  const socket = createConnection(socketPath);
  await new Promise((resolve, reject) => socket.once('connect', resolve).once('error', reject));
  const replies = [];
  const waiting = [];
  createInterface({ input: socket }).on('line', (line) => {
    const reply = JSON.parse(line);
    if ('event' in reply) return; // state pushes are for desk clients
    waiting.length ? waiting.shift()(reply) : replies.push(reply);
  });
  const call = (request) => {
    socket.write(JSON.stringify(request) + '\n');
    return replies.length ? Promise.resolve(replies.shift()) : new Promise((resolve) => waiting.push(resolve));
  };
  const control = async (request) => {
    const reply = await call(request);
    assert.equal(reply.ok, true, `${JSON.stringify(request)}: ${reply.reason}`);
    return reply;
  };
  return { control, socket };
}

// simdesk on a private socket, with control(request) that expects "ok".
export async function startSimdesk() {
  const { mkdtempSync, rmSync } = await import('node:fs');
  const { tmpdir } = await import('node:os');
  const directory = mkdtempSync(join(tmpdir(), 'deskglass-'));
  const socketPath = join(directory, 'desk');
  const child = spawn(join(bin, 'simdesk'), ['--socket', socketPath], {
    env: plainEnvironment(),
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  assert.equal(await firstLine(child), 'ready');
  const { control, socket } = await connectControl(socketPath);
  const stop = stopper(child);
  return {
    socketPath,
    control,
    async stop() {
      socket.destroy();
      await stop();
      rmSync(directory, { recursive: true, force: true });
    },
  };
}

// Xvfb on a display number of its own choosing.
export async function startXvfb() {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-noreset'], {
    env: plainEnvironment(),
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const number = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdio[3] }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
  return { display: `:${number}`, stop: stopper(child) };
}

// desk_x11_windows with these window placements; ids in their order.
export async function startWindows(display, placements) {
  const child = spawn(join(tests, 'desk_x11_windows'), placements, {
    env: plainEnvironment({ DISPLAY: display }),
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const ids = (await firstLine(child)).split(' ').map(Number);
  return {
    ids,
    async stop() {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.stdin.end();
      await exited;
    },
  };
}

// Runs an X client to the end, as xset.
export function runOnDisplay(display, program, args) {
  const result = spawnSync(program, args, { env: plainEnvironment({ DISPLAY: display }), stdio: 'inherit', timeout: 60000 });
  assert.equal(result.status, 0, `${program} ${args.join(' ')}`);
}
