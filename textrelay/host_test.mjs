// The host's view of textrelay: a script plays the host application. It
// starts simdesk and textrelay as children, scripts an editor with a text
// field over the desk's control connection, and checks the reply lines byte
// by byte and the field's text. Children are stopped by their own pids.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createConnection } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const bin = process.env.COMPANIONS_BIN ?? 'build/bin';
const children = [];
let directory;
let socketPath;
let control;
let controlSocket;

// Lines of a stream, awaited one at a time; null once it has ended.
function lineReader(stream) {
  const lines = [];
  const waiting = [];
  let ended = false;
  const reader = createInterface({ input: stream });
  reader.on('line', (line) => (waiting.length ? waiting.shift()(line) : lines.push(line)));
  reader.on('close', () => {
    ended = true;
    while (waiting.length) waiting.shift()(null);
  });
  return () => (lines.length ? Promise.resolve(lines.shift()) : ended ? Promise.resolve(null) : new Promise((resolve) => waiting.push(resolve)));
}

function start(program, args, env = {}) {
  const child = spawn(program, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'inherit'] });
  children.push(child);
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(signal ?? code)));
  child.nextLine = lineReader(child.stdout);
  return child;
}

async function connectControl() {
  const socket = createConnection(socketPath);
  controlSocket = socket;
  await new Promise((resolve, reject) => socket.once('connect', resolve).once('error', reject));
  const next = lineReader(socket);
  return async (request) => {
    socket.write(JSON.stringify(request) + '\n');
    let reply;
    do reply = JSON.parse(await next());
    while ('event' in reply); // state pushes are for desk clients

    assert.equal(reply.ok, true, `${JSON.stringify(request)}: ${reply.reason}`);
    return reply;
  };
}

// An editor application (a real process, so that its identity is real) with
// a window and a focused text field holding `text`, in front.
async function editorWithField(text) {
  const editor = start(process.execPath, ['-e', 'setInterval(() => {}, 1 << 30)']);
  await control({ op: 'app', pid: editor.pid });
  const { element: window } = await control({ op: 'element', parent: [editor.pid, 0], role: 'AXWindow' });
  const { element: field } = await control({ op: 'element', parent: window, role: 'AXTextField', text });
  await control({ op: 'focus', element: field });
  await control({ op: 'front', pid: editor.pid });
  return field;
}

function startRelay() {
  const relay = start(join(bin, 'textrelay'), [], { SIMDESK_SOCKET: socketPath });
  let id = 0;
  relay.ask = async (request) => {
    relay.stdin.write(JSON.stringify({ id: ++id, ...request }) + '\n');
    return relay.nextLine();
  };
  relay.lastId = () => id;
  return relay;
}

before(async () => {
  directory = mkdtempSync(join(tmpdir(), 'textrelay-host-'));
  socketPath = join(directory, 'desk');
  const desk = start(join(bin, 'simdesk'), ['--socket', socketPath]);
  assert.equal(await desk.nextLine(), 'ready');
  control = await connectControl();
});

after(() => {
  for (const child of children) {
    if (child.exitCode === null && child.signalCode === null) process.kill(child.pid, 'SIGKILL');
  }
  controlSocket?.destroy();
  rmSync(directory, { recursive: true, force: true });
});

test('capture and insert with the separating space, then a stale token', async () => {
  await control({ op: 'reset' });
  const field = await editorWithField('Hello');
  const relay = startRelay();

  assert.equal(await relay.ask({ op: 'permission' }), '{"accessibility":"granted","id":1,"status":"permission"}');
  const captured = await relay.ask({ op: 'capture' });
  const match = /^\{"id":2,"status":"captured","token":"([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})"\}$/.exec(captured);
  assert.ok(match, captured);
  const token = match[1];

  assert.equal(await relay.ask({ op: 'insert', token, text: 'world' }), '{"id":3,"status":"inserted"}');
  const read = await control({ op: 'read', element: field });
  assert.equal(read.text, 'Hello world');
  assert.deepEqual(read.selection, [11, 0]);

  assert.equal(await relay.ask({ op: 'insert', token, text: 'again' }), '{"id":4,"reason":"stale-token","status":"refused"}');
  assert.equal((await control({ op: 'read', element: field })).text, 'Hello world');
  relay.stdin.end();
  assert.equal(await relay.exited, 0);
});

test('typing between capture and insert refuses the insert', async () => {
  await control({ op: 'reset' });
  const field = await editorWithField('note');
  const relay = startRelay();

  // The caret moved with the typing: the selection check sees it first.
  let token = JSON.parse(await relay.ask({ op: 'capture' })).token;
  await control({ op: 'type', element: field, text: '!' });
  assert.equal(await relay.ask({ op: 'insert', token, text: 'x' }), `{"id":${relay.lastId()},"reason":"selection-changed","status":"refused"}`);

  // Text changed while the caret ended where it was: the change notification.
  token = JSON.parse(await relay.ask({ op: 'capture' })).token;
  await control({ op: 'select', element: field, range: [0, 0] });
  await control({ op: 'type', element: field, text: '?' });
  await control({ op: 'select', element: field, range: [5, 0] });
  assert.equal(await relay.ask({ op: 'insert', token, text: 'x' }), `{"id":${relay.lastId()},"reason":"target-changed","status":"refused"}`);
  assert.equal((await control({ op: 'read', element: field })).text, '?note!');
  relay.stdin.end();
  assert.equal(await relay.exited, 0);
});

test('a field that only takes a paste answers paste-required with sorted keys', async () => {
  await control({ op: 'reset' });
  const field = await editorWithField('Hi');
  await control({ op: 'set', element: field, attribute: 'AXSelectedText', settable: false });
  const relay = startRelay();
  const token = JSON.parse(await relay.ask({ op: 'capture' })).token;
  const line = await relay.ask({ op: 'insert', token, text: 'there' });
  const reply = JSON.parse(line);
  assert.deepEqual(Object.keys(reply), ['id', 'pid', 'space', 'startMicros', 'startSeconds', 'status', 'ticket']);
  assert.equal(reply.status, 'paste-required');
  assert.equal(reply.ticket, token);
  assert.equal(reply.pid, field[0]);
  assert.equal(reply.space, true);
  assert.ok(Number.isInteger(reply.startSeconds) && reply.startSeconds > 0);
  relay.stdin.end();
  assert.equal(await relay.exited, 0);
});

test('a malformed line ends the service without a reply', async () => {
  await control({ op: 'reset' });
  await editorWithField('');
  const relay = startRelay();
  assert.match(await relay.ask({ op: 'capture' }), /"status":"captured"/);
  relay.stdin.write('{"id":0,"op":"capture"}\n{"id":5,"op":"permission"}\n');
  assert.equal(await relay.nextLine(), null);
  assert.equal(await relay.exited, 0);
});
