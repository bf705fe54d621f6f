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

// An editor whose focused web area holds its caret in a text field with
// `text`: a field that takes text only by paste.
async function editorWithWebField(text) {
  const editor = start(process.execPath, ['-e', 'setInterval(() => {}, 1 << 30)']);
  await control({ op: 'app', pid: editor.pid });
  const { element: window } = await control({ op: 'element', parent: [editor.pid, 0], role: 'AXWindow' });
  const { element: web } = await control({ op: 'element', parent: window, role: 'AXWebArea' });
  const { element: field } = await control({ op: 'element', parent: web, role: 'AXTextArea', text });
  await control({ op: 'caret', webArea: web, element: field });
  await control({ op: 'focus', element: web });
  await control({ op: 'front', pid: editor.pid });
  return { editor, field };
}

function startGuardian(request) {
  const guardian = start(join(bin, 'textrelay'), ['--clipboard-guardian'], { SIMDESK_SOCKET: socketPath });
  guardian.stdin.write(JSON.stringify(request) + '\n');
  guardian.say = async (word) => {
    guardian.stdin.write(word + '\n');
    return JSON.parse(await guardian.nextLine());
  };
  guardian.status = async () => JSON.parse(await guardian.nextLine());
  return guardian;
}

const usersClipboard = [
  [{ type: 'public.utf8-plain-text', text: 'my own notes' }, { type: 'public.html', text: '<p>my own notes</p>' }],
  [{ type: 'public.png', base64: Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 255, 1, 2]).toString('base64') }],
];
const asRead = (items) =>
  items.map((item) => item.map(({ type, text, base64 }) => ({ type, base64: base64 ?? Buffer.from(text).toString('base64') })));

// Capture, insert → paste-required, and the guardian up to "ready".
async function dictateUpToReady(relay) {
  const token = JSON.parse(await relay.ask({ op: 'capture' })).token;
  const required = JSON.parse(await relay.ask({ op: 'insert', token, text: 'world' }));
  assert.equal(required.status, 'paste-required');
  assert.equal(required.ticket, token);
  assert.equal(required.space, true);
  const text = (required.space ? ' ' : '') + 'world';
  const guardian = startGuardian({ text, pid: required.pid, startSeconds: required.startSeconds, startMicros: required.startMicros });
  assert.deepEqual(await guardian.status(), { status: 'prepared' });
  const ready = await guardian.say('commit');
  assert.equal(ready.status, 'ready');
  assert.match(ready.marker, /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
  assert.match(ready.expiresAt, /^[0-9]+$/);
  const paste = { op: 'paste', ticket: token, marker: ready.marker, changeCount: ready.changeCount, expiresAt: ready.expiresAt };
  return { guardian, paste };
}

test('a dictation through a paste, and the user clipboard back byte for byte', async () => {
  await control({ op: 'reset' });
  const { field } = await editorWithWebField('Hello');
  await control({ op: 'copy', items: usersClipboard });
  const relay = startRelay();
  const { guardian, paste } = await dictateUpToReady(relay);
  assert.deepEqual(await guardian.say('arm'), { status: 'armed' });
  assert.equal(await relay.ask(paste), `{"id":${relay.lastId()},"status":"inserted"}`);
  const read = await control({ op: 'read', element: field });
  assert.equal(read.text, 'Hello world');
  assert.deepEqual(read.selection, [11, 0]);
  assert.deepEqual(await guardian.say('restore'), { status: 'restored' });
  assert.equal(await guardian.exited, 0);
  assert.deepEqual((await control({ op: 'clipboard' })).items, asRead(usersClipboard));
  relay.stdin.end();
  assert.equal(await relay.exited, 0);
});

test('a user copy between ready and paste refuses the paste and is kept', async () => {
  await control({ op: 'reset' });
  const { field } = await editorWithWebField('Hello');
  await control({ op: 'copy', items: usersClipboard });
  const relay = startRelay();
  const { guardian, paste } = await dictateUpToReady(relay);
  const newer = [[{ type: 'public.utf8-plain-text', text: 'copied just now' }]];
  await control({ op: 'copy', items: newer });
  assert.equal(await relay.ask(paste), `{"id":${relay.lastId()},"reason":"clipboard-changed","status":"refused"}`);
  assert.deepEqual(await guardian.say('restore'), { status: 'superseded' });
  assert.equal(await guardian.exited, 0);
  assert.deepEqual((await control({ op: 'clipboard' })).items, asRead(newer));
  assert.equal((await control({ op: 'read', element: field })).text, 'Hello');
  relay.stdin.end();
  assert.equal(await relay.exited, 0);
});

test('an application that never pastes: uncertain, then cleared to the marker', async () => {
  await control({ op: 'reset' });
  const { editor } = await editorWithWebField('Hello');
  await control({ op: 'pasteDelay', pid: editor.pid, delay: -1 });
  await control({ op: 'copy', items: usersClipboard });
  const relay = startRelay();
  const { guardian, paste } = await dictateUpToReady(relay);
  assert.deepEqual(await guardian.say('arm'), { status: 'armed' });
  assert.equal(await relay.ask(paste), `{"id":${relay.lastId()},"reason":"delivery-unknown","status":"uncertain"}`);
  guardian.stdin.end();
  assert.deepEqual(await guardian.status(), { status: 'cleared' });
  assert.equal(await guardian.exited, 0);
  const { items } = await control({ op: 'clipboard' });
  assert.equal(items.length, 1);
  assert.deepEqual(items[0].map((entry) => entry.type), ['app.quorvel.dictation.temporary-marker']);
  assert.equal(Buffer.from(items[0][0].base64, 'base64').toString(), paste.marker);
  relay.stdin.end();
  assert.equal(await relay.exited, 0);
});
