// The one window: title, size, minimum size, icon, the page inside it, and closing it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { closeWindow, geometry, launch, privateEnv, screenshot, sleep, startDisplay, waitForWindows, x } from './lib/host.mjs';

test('the window "Ossel Paint" opens at 1400 × 900, at least 800 × 600, and closing it exits 0', async () => {
  const screen = await startDisplay();
  const { env, cleanup } = privateEnv(screen.display);
  const app = launch([], env);
  try {
    const [id] = await waitForWindows(env, 1);
    assert.deepEqual(await geometry(env, id), { width: 1400, height: 900 });

    const props = await x('xprop', ['-id', id, 'WM_NAME', '_NET_WM_NAME', 'WM_NORMAL_HINTS', 'WM_CLASS'], env);
    assert.match(props, /^WM_NAME\(\w+\) = "Ossel Paint"$/m);
    assert.match(props, /program specified minimum size: 800 by 600/);
    assert.doesNotMatch(props, /maximum size/);
    assert.match(props, /^WM_CLASS\(STRING\) = "osselpaint", "Osselpaint"$/m);
    const icon = await x('xprop', ['-id', id, '-notype', '_NET_WM_ICON'], env);
    assert.match(icon, /Icon \(128 x 128\)/, 'the default window icon is set');

    // Let the page paint, then keep a picture of it for people to look at.
    await sleep(2500);
    const shot = await screenshot(env, id, 'main-window.png');
    assert.ok(shot.endsWith('main-window.png'));
    assert.equal(app.child.exitCode, null, `still running (stderr: ${app.out.stderr})`);

    await closeWindow(env, id);
    const { code } = await app.wait(10000);
    assert.equal(code, 0);
  } finally {
    app.kill();
    cleanup();
    await screen.stop();
  }
});
