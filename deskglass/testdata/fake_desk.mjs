// A desk socket that misbehaves, for the addon's deadline tests: it accepts
// every connection, reads the request and then, by its mode,
//   silent    never answers
//   trickle   answers one byte every 20 ms, without end
//   hangup    closes the connection
// Prints "ready" once it listens; runs until killed.
import { createServer } from 'node:net';

const [mode, path] = process.argv.slice(2);
const server = createServer((socket) => {
  socket.once('data', () => {
    if (mode === 'hangup') return socket.destroy();
    if (mode !== 'trickle') return;
    const reply = '{"ok":true,"screens":[';
    let sent = 0;
    const timer = setInterval(() => socket.write(sent < reply.length ? reply[sent++] : ' '), 20);
    socket.on('close', () => clearInterval(timer)).on('error', () => clearInterval(timer));
  });
  socket.on('error', () => {});
});
server.listen(path, () => console.log('ready'));
