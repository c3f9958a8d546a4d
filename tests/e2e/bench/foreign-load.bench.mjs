// The owner's get_state over HTTP while another user loads the machine: that user holds 9,000
// loopback sockets among its own processes (never touching our port) and runs three loops that
// connect to our port and are refused, first loops that wait for the refusal, then loops that
// close each connection as soon as it is made. Needs root, to play the other user with setpriv.
// Run: cd tests/e2e && node bench/foreign-load.bench.mjs   (OSSELPAINT_EXE picks another build)
import { execFile, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { readdir } from 'node:fs/promises';
import { promisify } from 'node:util';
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

// Connects again and again and closes each connection the moment it is made, never waiting for
// the refusal: a plain blocking loop, faster than one on an event loop. Prints how many it made
// when told to stop.
const closingScript = `
import signal, socket, sys
port = int(sys.argv[1])
made = 0
def stop(*_):
    print(made, flush=True)
    sys.exit(0)
signal.signal(signal.SIGTERM, stop)
while True:
    s = socket.socket()
    try:
        s.connect(('127.0.0.1', port))
        made += 1
    except OSError:
        pass
    s.close()
`;

// The kernel's count of connections dropped because a listening socket's accept queue was full
// (machine-wide: other programs' overflows count too).
function listenOverflows() {
  const lines = readFileSync('/proc/net/netstat', 'utf8').split('\n').filter((l) => l.startsWith('TcpExt:'));
  const [names, values] = lines.map((l) => l.trim().split(/\s+/));
  return Number(values[names.indexOf('ListenOverflows')]);
}

// While fn runs: the longest accept queue of our listening socket, its limit, and the most
// descriptors the program held, sampled every 20 ms without blocking the calls being timed.
async function watching(port, pid, fn) {
  const seen = { queue: 0, backlog: 0, descriptors: 0 };
  let running = true;
  const sampler = (async () => {
    while (running) {
      const line = (await promisify(execFile)('ss', ['-ltnH', `sport = :${port}`])).stdout.trim().split(/\s+/);
      if (line.length > 2) {
        seen.queue = Math.max(seen.queue, Number(line[1]));
        seen.backlog = Number(line[2]);
      }
      try {
        seen.descriptors = Math.max(seen.descriptors, (await readdir(`/proc/${pid}/fd`)).length);
      } catch {}
      await new Promise((r) => setTimeout(r, 20));
    }
  })();
  try {
    await fn();
  } finally {
    running = false;
    await sampler;
  }
  return seen;
}

// Another user's loop whose count is read when it is stopped.
function startLoop(user, program, args) {
  const loop = asOther(user, args, program);
  let text = '';
  loop.stdout.on('data', (d) => (text += d));
  const ended = new Promise((resolve) => loop.on('exit', () => resolve(Number(text.trim()) || 0)));
  return { loop, ended };
}

// Stops the loops; the connections a second they counted meanwhile.
async function stopLoops(loops, started) {
  for (const { loop } of loops) loop.kill('SIGTERM');
  const counts = await Promise.all(loops.map(({ ended }) => ended));
  return Math.round(counts.reduce((a, b) => a + b, 0) / ((performance.now() - started) / 1000));
}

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

function asOther(user, args, program = process.execPath) {
  return spawn('prlimit', ['--nofile=20000', 'setpriv', '--reuid', user.uid, '--regid', user.gid, '--clear-groups',
    program, ...args], { stdio: ['ignore', 'pipe', 'inherit'], cwd: '/' });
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
  const pid = session.app.child.pid;
  const loaded = async (label, program, args) => {
    const loops = Array.from({ length: 3 }, () => startLoop(user, program, [...args, String(session.port)]));
    children.push(...loops.map(({ loop }) => loop));
    await new Promise((r) => setTimeout(r, 1000));
    const overflows = listenOverflows();
    const started = performance.now();
    const seen = await watching(session.port, pid, () => row(label));
    const rate = await stopLoops(loops, started);
    console.log(`  the loops made ${rate} connections/s meanwhile; accept queue at most ${seen.queue} of ` +
      `${seen.backlog}, ${listenOverflows() - overflows} connections dropped by full accept queues (machine-wide), ` +
      `the program held at most ${seen.descriptors} descriptors`);
  };
  await loaded('and three connect loops to our port that wait for the refusal', process.execPath, ['-e', loopScript]);
  await loaded('and three connect loops to our port that close at once', '/usr/bin/python3', ['-c', closingScript]);
} finally {
  for (const c of children) c.kill('SIGKILL');
  await session.close();
}
