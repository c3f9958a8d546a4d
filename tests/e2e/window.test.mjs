// The one window: title, size, minimum size, icon, the page inside it, and closing it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { join } from 'node:path';
import { until } from './lib/dialogs.mjs';
import { closeWindow, geometry, launch, privateEnv, screenshot, startDisplay, STARTS_MS, waitForWindows, x } from './lib/host.mjs';

test('the window "Ossel Paint" opens at 1400 × 900, at least 800 × 600, and closing it exits 0', async () => {
  const screen = await startDisplay();
  const { env, cleanup } = privateEnv(screen.display);
  const app = launch([], env);
  try {
    const [id] = await waitForWindows(env, 1);
    assert.deepEqual(await geometry(env, id), { width: 1400, height: 900 });

    // The title follows the page's: "Untitled — Ossel Paint" once the start-up document exists.
    const title = async () => /^_NET_WM_NAME\(UTF8_STRING\) = "(.*)"$/m.exec(await x('xprop', ['-id', id, '_NET_WM_NAME'], env))?.[1];
    await until('the window title to follow the page title', async () => (await title()) === 'Untitled — Ossel Paint', STARTS_MS);
    const props = await x('xprop', ['-id', id, 'WM_NAME', 'WM_NORMAL_HINTS', 'WM_CLASS'], env);
    assert.match(props, /program specified minimum size: 800 by 600/);
    assert.doesNotMatch(props, /maximum size/);
    assert.match(props, /^WM_CLASS\(STRING\) = "osselpaint", "Osselpaint"$/m);
    const icon = await x('xprop', ['-id', id, '-notype', '_NET_WM_ICON'], env);
    assert.match(icon, /Icon \(128 x 128\)/, 'the default window icon is set');

    // Keep a picture of the painted page for people to look at; under load the first paint can
    // take several seconds, so wait until the picture is more than one flat colour.
    await until('the page to paint the window (see main-window.png)', async () => {
      const shot = await screenshot(env, id, 'main-window.png');
      return Number((await x('convert', [shot, '-format', '%k', 'info:'], env)).trim()) >= 100;
    }, STARTS_MS, 500);
    assert.equal(app.child.exitCode, null, `still running (stderr: ${app.out.stderr})`);

    // The page's storage is private to this user.
    for (const dir of [join(env.XDG_DATA_HOME, 'com.tovrane.osselpaint'), join(env.XDG_CACHE_HOME, 'com.tovrane.osselpaint')])
      assert.equal(statSync(dir).mode & 0o777, 0o700, `${dir} is 0700`);

    await closeWindow(env, id);
    const { code } = await app.wait(60000);
    assert.equal(code, 0);
  } finally {
    app.kill();
    await cleanup().finally(() => screen.stop());
  }
});
