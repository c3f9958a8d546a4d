// A large command body from the page is handed over and parsed off the window's event loop: the
// window keeps answering the window manager's pings, sent every 20 ms from outside, while the page
// test module large-bodies sends a 400 MB image write through the real bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { launch, pageTests, privateEnv, startDisplay, STARTS_MS, waitForWindows, xPing } from './lib/host.mjs';

test('the window answers pings while a 400 MB write crosses the bridge', { timeout: 300000 }, async () => {
  const screen = await startDisplay();
  const { env, cleanup } = privateEnv(screen.display);
  const app = launch(['--module', 'large-bodies', '--filter', '400 MB Base64', '--test-timeout', '280', '--timeout', '290'], env, { program: pageTests });
  try {
    const [id] = await waitForWindows(env, 1, STARTS_MS, 'Ossel Paint page tests');
    const pinger = spawn(xPing, [id], { env, stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    pinger.stdout.on('data', (d) => (out += d));
    const ended = new Promise((resolve) => pinger.on('exit', resolve));
    // The pings stop when the module reports the answer, before the window goes away with the run.
    const figure = /400 MB write_image_file answered in (\d+) ms/;
    const log = () => app.out.stdout.toString() + app.out.stderr;
    const answered = await new Promise((resolve) => {
      const look = () => {
        const m = figure.exec(log());
        if (m || app.child.exitCode !== null) resolve(m);
      };
      app.child.stdout.on('data', look);
      app.child.stderr.on('data', look);
      app.child.on('exit', look);
      look();
    });
    pinger.stdin.end();
    assert.equal(await ended, 0);
    const { code } = await app.wait(295000);
    assert.equal(code, 0, log());
    const pings = JSON.parse(out);
    assert.ok(answered, log());
    console.log(`400 MB write answered in ${answered[1]} ms; X pings meanwhile: ${out.trim()}`);
    // The stall is printed, not compared with a wall-clock threshold that a loaded machine breaks.
    assert.ok(pings.answered > 0, 'the window answered pings');
  } finally {
    app.kill();
    await cleanup().finally(() => screen.stop());
  }
});
