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

    // Keep a picture of the painted page for people to look at; under load the first paint can
    // take several seconds, so wait until the picture is more than one flat colour.
    let shot = null;
    let colours = 0;
    for (let attempt = 0; attempt < 40 && colours < 100; attempt++) {
      await sleep(500);
      shot = await screenshot(env, id, 'main-window.png');
      colours = Number((await x('convert', [shot, '-format', '%k', 'info:'], env)).trim());
    }
    assert.ok(colours >= 100, `the page painted the window (see ${shot})`);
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
