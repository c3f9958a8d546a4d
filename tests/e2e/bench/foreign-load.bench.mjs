// The owner's get_state over HTTP while another user loads the machine: that user holds 9,000
// loopback sockets among its own processes (never touching our port) and runs three loops that
// connect to our port and are refused. Needs root, to play the other user with setpriv.
// Run: cd tests/e2e && node bench/foreign-load.bench.mjs   (OSSELPAINT_EXE picks another build)
import { spawn } from 'node:child_process';
import net from 'node:net';
import { time } from './timing.mjs';
import { call, httpSession } from '../lib/mcp.mjs';
import { isRoot, otherUser } from '../lib/other-user.mjs';

const RUNS = Number(process.env.RUNS || 40);
const SOCKETS = 9000;
const f = (x) => `${x.toFixed(1)} ms`;

// 4,500 connections to a listener of its own: 9,000 established sockets; prints "ready" once open.
const holdScript = `
const net = require('node:net');
const held = [];
const server = net.createServer((s) => held.push(s)).listen(0, '127.0.0.1', async () => {
  const port = server.address().port;
  for (let i = 0; i < ${SOCKETS / 2}; i++) {
    await new Promise((resolve, reject) => { const c = net.connect(port, '127.0.0.1', resolve); c.on('error', reject); held.push(c); });
  }
  while (held.length < ${SOCKETS}) await new Promise((r) => setTimeout(r, 10));
  console.log('ready');
});
`;
// Connects to port again and again; each connection ends when the server refuses it. Prints how
// many ended when told to stop.
const loopScript = `
const net = require('node:net');
const port = Number(process.argv[1]);
let ended = 0;
const again = () => { const s = net.connect(port, '127.0.0.1'); s.on('data', () => {}); s.on('error', () => {}); s.on('close', () => { ended++; again(); }); };
again();
process.on('SIGTERM', () => { console.log(ended); process.exit(0); });
`;

// One get_state on a connection of its own, as a command-line client makes it.
function freshGetState(port) {
  const body = '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_state"}}';
  return new Promise((resolve, reject) => {
    let text = '';
    const socket = net.connect(port, '127.0.0.1', () =>
      socket.write(`POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Type: application/json\r\n` +
        `Connection: close\r\nContent-Length: ${body.length}\r\n\r\n${body}`));
    socket.on('data', (d) => (text += d));
    socket.on('error', reject);
    socket.on('close', () => (text.startsWith('HTTP/1.1 200') ? resolve() : reject(new Error(text.slice(0, 40)))));
  });
}

function asOther(user, args) {
  return spawn('prlimit', ['--nofile=20000', 'setpriv', '--reuid', user.uid, '--regid', user.gid, '--clear-groups',
    process.execPath, ...args], { stdio: ['ignore', 'pipe', 'inherit'], cwd: '/' });
}

if (!isRoot) {
  console.log('needs root to play a second user with setpriv');
  process.exit(0);
}
const session = await httpSession();
const children = [];
try {
  const kept = () => call(session.client, 'get_state');
  const fresh = () => freshGetState(session.port);
  await time(5, kept);
  const row = async (label) => {
    const a = await time(RUNS, kept);
    const b = await time(RUNS, fresh);
    const m = (t) => `median ${f(t.median)}, max ${f(Math.max(...t.runs))}`;
    console.log(`${label}: get_state kept-alive (SDK client) ${m(a)}; a connection each ${m(b)}`);
  };
  await row('quiet');

  const user = otherUser();
  const holder = asOther(user, ['-e', holdScript]);
  children.push(holder);
  await new Promise((resolve, reject) => {
    holder.stdout.on('data', (d) => String(d).includes('ready') && resolve());
    holder.on('exit', (code) => reject(new Error(`the socket holder ended (${code})`)));
  });
  await row(`another user holding ${SOCKETS} loopback sockets`);
  const loops = Array.from({ length: 3 }, () => asOther(user, ['-e', loopScript, String(session.port)]));
  children.push(...loops);
  await new Promise((r) => setTimeout(r, 1000));
  const started = performance.now();
  await row('and three connect loops to our port');
  const counts = await Promise.all(loops.map((loop) => new Promise((resolve) => {
    let text = '';
    loop.stdout.on('data', (d) => (text += d));
    loop.on('exit', () => resolve(Number(text.trim()) || 0));
    loop.kill('SIGTERM');
  })));
  const refused = counts.reduce((a, b) => a + b, 0);
  console.log(`  the loops were refused ${Math.round(refused / ((performance.now() - started) / 1000))} connections/s meanwhile`);
} finally {
  for (const c of children) c.kill('SIGKILL');
  await session.close();
}
