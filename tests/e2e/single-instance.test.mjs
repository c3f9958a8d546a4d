// One running copy per user: a plain second launch hands over and ends with 0; "--new-window"
// and "--mcp" copies run on their own and are never joined.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { connect } from 'node:net';
import {
  closeWindow,
  findWindows,
  HANDOFF_ENDS_MS,
  launch,
  privateEnv,
  sleep,
  startDisplay,
  waitForWindows,
  watchNewWindows,
  windowsWhileRunning,
  withOwnDisplay,
} from './lib/host.mjs';

test('second launches: plain hands over, --new-window and --mcp start their own copies', async () => {
  const screen = await startDisplay();
  const { env, cleanup } = privateEnv(screen.display);
  const running = [];
  try {
    const first = launch([], env);
    running.push(first);
    const [firstId] = await waitForWindows(env, 1);

    // How long the hand-off takes is a figure of bench/handoff.bench.mjs; here it must end.
    const watch = await watchNewWindows(env);
    const second = launch(['--agent', 'some-file.png'], env);
    running.push(second);
    const { code, seen } = await windowsWhileRunning(env, second, HANDOFF_ENDS_MS);
    assert.equal(code, 0);
    assert.equal(second.out.stdout.length, 0);
    // Acknowledged, and told where the window serves the control it asked for (or why it cannot:
    // another copy on this machine may hold the default port).
    assert.match(second.out.stderr, /^osselpaint: Ossel Paint is already running(; its window serves MCP control at http:\/\/127\.0\.0\.1:47816\/mcp|, and its window could not switch MCP control on: .+)\n$/);
    assert.deepEqual(seen, [firstId], 'no second window while the second copy ran');
    assert.deepEqual(watch.mapped(), [], 'no window was shown on the display during the hand-off');
    watch.stop();
    assert.equal(first.child.exitCode, null);

    const own = launch(['--new-window'], env);
    running.push(own);
    await waitForWindows(env, 2);

    const mcp = launch(['--mcp'], env);
    running.push(mcp);
    await waitForWindows(env, 3);
    assert.equal(mcp.out.stdout.length, 0, 'with --mcp nothing but MCP reaches standard output');

    // Closing the first copy frees the place: the next plain launch becomes the running copy.
    await closeWindow(env, firstId);
    assert.equal((await first.wait(60000)).code, 0);
    const next = launch([], env);
    running.push(next);
    await waitForWindows(env, 3);
    const later = launch([], env);
    running.push(later);
    assert.equal((await later.wait(HANDOFF_ENDS_MS)).code, 0);
    assert.equal(later.out.stderr, '', 'the new plain copy took the launch after it');
    assert.equal(next.child.exitCode, null, `the new plain copy runs (stderr: ${next.out.stderr})`);
    assert.equal((await findWindows(env)).length, 3);
  } finally {
    for (const app of running) app.kill();
    await cleanup().finally(() => screen.stop());
  }
});

test('a running copy that never answers the hand-off: the second copy still ends with 0, without a window', async () => {
  const screen = await startDisplay();
  const { env, cleanup } = privateEnv(screen.display);
  const lock = join(env.XDG_RUNTIME_DIR, 'com.tovrane.osselpaint-sim');
  // Another process holds the lock but listens nowhere.
  const holder = spawn('flock', [lock, 'sh', '-c', 'echo held; exec sleep 600'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  try {
    await new Promise((resolve, reject) => {
      holder.stdout.on('data', resolve);
      holder.on('exit', () => reject(new Error('flock ended')));
    });
    const watch = await watchNewWindows(env);
    const started = Date.now();
    const app = launch([], env);
    const { code, seen } = await windowsWhileRunning(env, app, 60000);
    assert.equal(code, 0);
    const took = Date.now() - started;
    // A loaded machine only makes the wait longer; that it ends at all is the bound above.
    assert.ok(took >= 900, `waited for the socket about 40 × 25 ms (took ${took} ms)`);
    assert.deepEqual(seen, [], 'no window while it waited');
    assert.deepEqual(watch.created(), [], 'no window of any kind was created');
    watch.stop();
    assert.match(app.out.stderr, /^osselpaint: the running copy does not listen for launches at .*-siw\n$/);
  } finally {
    holder.kill('SIGKILL');
    await cleanup().finally(() => screen.stop());
  }
});

test('a launch the running copy refuses or cannot take is reported on standard error', () =>
  withOwnDisplay(async ({ env, start }) => {
    const first = start([]);
    const [firstId] = await waitForWindows(env, 1);
    const socket = join(env.XDG_RUNTIME_DIR, 'com.tovrane.osselpaint-siw');

    // Too many arguments for one hand-off.
    const many = start(Array.from({ length: 4095 }, (_, i) => `a${i}`));
    assert.equal((await many.wait(HANDOFF_ENDS_MS)).code, 0);
    assert.match(many.out.stderr, /^osselpaint: the launch was not handed to the running copy: more than 4095 arguments/);

    // Every connection slot held by peers that never finish: the running copy refuses the next.
    const peers = [];
    // The listener's backlog is short: a connection waits until the running copy accepted others.
    // (The bound is for a fault: a busy machine's running copy may take its time to accept.)
    const connectPeer = async () => {
      for (const end = Date.now() + 60000; ;) {
        const peer = connect(socket);
        try {
          await new Promise((resolve, reject) => peer.once('connect', resolve).once('error', reject));
          return peer;
        } catch (error) {
          peer.destroy();
          if (error.code !== 'EAGAIN' || Date.now() > end) throw error;
          await sleep(10);
        }
      }
    };
    for (let i = 0; i < 32; i++) peers.push(await connectPeer());
    try {
      const refused = start([]);
      assert.equal((await refused.wait(HANDOFF_ENDS_MS)).code, 0);
      assert.match(refused.out.stderr, /^osselpaint: the running copy did not acknowledge the launch/);
    } finally {
      for (const peer of peers) peer.destroy();
    }
    assert.deepEqual(await findWindows(env), [firstId]);
    assert.equal(first.child.exitCode, null);
  }));
