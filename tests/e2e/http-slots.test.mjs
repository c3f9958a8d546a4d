// Slow and foreign peers on the HTTP endpoint cannot lock the owner out: another user's
// connections are answered 403 at once and hold no slot, heads that trickle in are cut at their
// deadline, and clients beyond the cap hear 503 rather than a reset.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import net from 'node:net';
import { sleep } from './lib/host.mjs';
import { call, httpSession, parsed } from './lib/mcp.mjs';
import { isRoot, otherUser } from './lib/other-user.mjs';

const kSlots = 16;

// One raw request: its status line, or the socket error that ended it.
function ask(port) {
  const body = '{"jsonrpc":"2.0","id":1,"method":"ping"}';
  return new Promise((resolve) => {
    let text = '';
    const socket = net.connect(port, '127.0.0.1', () => {
      socket.write(
        `POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Type: application/json\r\n` +
          `Accept: application/json, text/event-stream\r\nConnection: close\r\nContent-Length: ${body.length}\r\n\r\n${body}`,
      );
    });
    socket.on('data', (d) => (text += d));
    socket.on('error', (e) => resolve({ status: 0, error: e.code }));
    socket.on('close', () => resolve({ status: Number(text.slice(9, 12)) || 0, text }));
  });
}

// Connections that send a head one byte every second and never finish it; each reports when it
// is connected and how it ended.
const trickleScript = `
const net = require('node:net');
const [port, count] = process.argv.slice(1).map(Number);
const started = Date.now();
for (let i = 0; i < count; i++) {
  let text = '';
  const s = net.connect(port, '127.0.0.1', () => {
    console.log(JSON.stringify({ open: true }));
    s.write('POST /mcp HTTP/1.1\\r\\nHost: 127.0.0.1:' + port + '\\r\\nX-Slow: ');
    const timer = setInterval(() => s.write('a'), 1000);
    s.on('close', () => clearInterval(timer));
  });
  s.on('data', (d) => (text += d));
  s.on('error', (e) => (text += ' ' + e.code));
  s.on('close', () => console.log(JSON.stringify({ ms: Date.now() - started, answer: text.split('\\r\\n')[0] })));
}
`;

function trickle(port, count, asUser) {
  const args = ['-e', trickleScript, String(port), String(count)];
  const child = asUser
    ? spawn('setpriv', ['--reuid', asUser.uid, '--regid', asUser.gid, '--clear-groups', process.execPath, ...args], {
        stdio: ['ignore', 'pipe', 'inherit'],
        cwd: '/',
      })
    : spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const ended = [];
  let opened = 0;
  let partial = '';
  child.stdout.on('data', (d) => {
    const lines = (partial + d).split('\n');
    partial = lines.pop();
    for (const line of lines) {
      const report = JSON.parse(line);
      if (report.open) opened++;
      else ended.push(report);
    }
  });
  return {
    ended,
    // Connected: waiting in the server's queue, ahead of any connection made later.
    async allOpen(ms) {
      const until = Date.now() + ms;
      while (opened < count && Date.now() < until) await sleep(50);
      return opened;
    },
    async allEnded(ms) {
      const until = Date.now() + ms;
      while (ended.length < count && Date.now() < until) await sleep(100);
      return ended;
    },
    stop: () => child.kill('SIGKILL'),
  };
}

test(
  "another user's trickling peers and the owner's own slow heads leave the owner served",
  { skip: isRoot ? false : 'needs root to play a second user with setpriv', timeout: 600000 },
  async () => {
    const s = await httpSession();
    const foreign = trickle(s.port, 40, otherUser());
    let own = null;
    try {
      // Another user's connections are answered at accept, long before a head deadline.
      const refused = await foreign.allEnded(30000);
      assert.equal(refused.length, 40, `every foreign connection ended: ${JSON.stringify(refused)}`);
      for (const r of refused) assert.equal(r.answer, 'HTTP/1.1 403 Forbidden');
      assert.ok(parsed(await call(s.client, 'get_state')), 'the owner is served meanwhile');

      // The owner's own slow heads take every slot: extra clients hear 503, none is reset.
      own = trickle(s.port, kSlots, null);
      // The new process takes its time to open them; the server takes them in order, so once all
      // are connected the extra clients come after them. (Nothing else may connect meanwhile: a
      // slot taken then would be given back, and the slow heads would no longer fill them all.)
      assert.equal(await own.allOpen(60000), kSlots, 'the slow heads are connected');
      const extra = await Promise.all(Array.from({ length: 100 }, () => ask(s.port)));
      const errors = extra.filter((r) => r.status === 0);
      assert.deepEqual(errors, [], 'no extra client was reset');
      assert.ok(
        extra.some((r) => r.status === 503 && r.text.endsWith('Too many connections')),
        `some heard 503: ${[...new Set(extra.map((r) => r.status))]}`,
      );

      // At their head deadline the slow ones are cut with 408, and the owner is served again.
      const cut = await own.allEnded(60000);
      assert.equal(cut.length, kSlots);
      assert.ok(cut.some((r) => r.answer === 'HTTP/1.1 408 Request Timeout'), JSON.stringify(cut));
      let served = null;
      for (let i = 0; i < 50 && served?.status !== 200; i++) {
        served = await ask(s.port);
        if (served.status !== 200) await sleep(200);
      }
      assert.equal(served.status, 200);
      assert.ok(parsed(await call(s.client, 'get_state')));
    } finally {
      foreign.stop();
      own?.stop();
      await s.close();
    }
  },
);
