// A plain second launch brings the running copy's window forward: it gets the focus back from
// another window, and the second copy ends with 0 without a window of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from './lib/dialogs.mjs';
import { HANDOFF_ENDS_MS, launch, waitForWindows, watchNewWindows, windowsWhileRunning, withOwnDisplay, x } from './lib/host.mjs';

const focused = async (env) => (await x('xdotool', ['getwindowfocus'], env)).trim();

test('a plain second launch gives the running window the focus', () =>
  withOwnDisplay(async ({ env, start }) => {
    const first = start([]);
    const [firstId] = await waitForWindows(env, 1);

    // Another window (a copy of its own) takes the focus.
    start(['--new-window']);
    const ids = await waitForWindows(env, 2);
    const otherId = ids.find((id) => id !== firstId);
    await x('xdotool', ['windowfocus', '--sync', otherId], env);
    assert.equal(await focused(env), otherId);

    // Windows are looked for while the second copy runs: one it opened and closed again would be
    // gone by the time it has ended.
    const watch = await watchNewWindows(env);
    const second = start([]);
    const { code, seen } = await windowsWhileRunning(env, second, HANDOFF_ENDS_MS);
    assert.equal(code, 0);
    assert.deepEqual(seen.sort(), [firstId, otherId].sort(), 'the second launch opened no window');
    assert.deepEqual(watch.mapped(), [], 'no window was shown while it ran');
    watch.stop();
    // The running copy raises its window once its main loop takes the launch: waited for.
    await until('the running copy to take the focus', async () => (await focused(env)) === firstId);
    assert.equal(first.child.exitCode, null);
  }));

test("the launch's startup id and time reach the running window, for the window manager to judge the raise", () =>
  withOwnDisplay(async ({ env, start }) => {
    start([]);
    const [firstId] = await waitForWindows(env, 1);
    const startupId = `osselpaint-e2e-${process.pid}_TIME4242424`;
    const second = launch([], { ...env, DESKTOP_STARTUP_ID: startupId });
    try {
      assert.equal((await second.wait(HANDOFF_ENDS_MS)).code, 0);
      assert.equal(second.out.stderr, '');
    } finally {
      second.kill();
    }
    const property = async (id, name) => (await x('xprop', ['-id', id, name], env)).trim();
    const startup = await until('the startup id on the running window', async () => {
      const value = await property(firstId, '_NET_STARTUP_ID');
      return value.includes(startupId) && value;
    });
    assert.equal(startup, `_NET_STARTUP_ID(UTF8_STRING) = "${startupId}"`);
    // GTK keeps the user time on the window or on a window of its own named by
    // _NET_WM_USER_TIME_WINDOW.
    const holder = /(0x[0-9a-f]+)/.exec(await property(firstId, '_NET_WM_USER_TIME_WINDOW'))?.[1];
    const times = [await property(firstId, '_NET_WM_USER_TIME'), holder ? await property(holder, '_NET_WM_USER_TIME') : ''];
    assert.ok(times.includes('_NET_WM_USER_TIME(CARDINAL) = 4242424'), `the launch time was forwarded: ${times}`);
  }));
