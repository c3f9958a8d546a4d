// One running copy per user: a plain second launch hands over and ends with 0; "--new-window"
// and "--mcp" copies run on their own and are never joined.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { closeWindow, findWindows, launch, privateEnv, sleep, startDisplay, waitForWindows } from './lib/host.mjs';

test('second launches: plain hands over, --new-window and --mcp start their own copies', async () => {
  const screen = await startDisplay();
  const { env, cleanup } = privateEnv(screen.display);
  const running = [];
  try {
    const first = launch([], env);
    running.push(first);
    const [firstId] = await waitForWindows(env, 1);

    const started = Date.now();
    const second = launch(['--agent', 'some-file.png'], env);
    running.push(second);
    const { code } = await second.wait(10000);
    assert.equal(code, 0);
    assert.ok(Date.now() - started < 5000, 'the hand-off is quick');
    assert.equal(second.out.stdout.length, 0);
    await sleep(500);
    assert.deepEqual(await findWindows(env), [firstId], 'no second window');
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
    assert.equal((await first.wait(10000)).code, 0);
    const next = launch([], env);
    running.push(next);
    await waitForWindows(env, 3);
    await sleep(300);
    assert.equal(next.child.exitCode, null, `the new plain copy runs (stderr: ${next.out.stderr})`);
  } finally {
    for (const app of running) app.kill();
    cleanup();
    await screen.stop();
  }
});

test('a running copy that never answers the hand-off: the second copy still ends with 0, without a window', async () => {
  const screen = await startDisplay();
  const { env, cleanup } = privateEnv(screen.display);
  const lock = join(env.XDG_RUNTIME_DIR, 'com.tovrane.osselpaint-sim');
  // Another process holds the lock but listens nowhere.
  const holder = spawn('flock', [lock, 'sleep', '60'], { env, stdio: 'ignore' });
  try {
    await sleep(300);
    const started = Date.now();
    const app = launch([], env);
    const { code } = await app.wait(15000);
    assert.equal(code, 0);
    const took = Date.now() - started;
    assert.ok(took >= 900 && took < 5000, `waited for the socket about 40 × 25 ms (took ${took} ms)`);
    assert.deepEqual(await findWindows(env), []);
  } finally {
    holder.kill('SIGKILL');
    cleanup();
    await screen.stop();
  }
});
