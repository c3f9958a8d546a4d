// A plain second launch brings the running copy's window forward: it gets the focus back from
// another window, and the second copy ends with 0 without a window of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { findWindows, sleep, waitForWindows, withOwnDisplay, x } from './lib/host.mjs';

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

    const second = start([]);
    assert.equal((await second.wait(10000)).code, 0);
    let now = '';
    for (let i = 0; i < 20 && now !== firstId; i++) {
      await sleep(100);
      now = await focused(env);
    }
    assert.equal(now, firstId, 'the running copy took the focus');
    assert.equal((await findWindows(env)).length, 2, 'the second launch opened no window');
    assert.equal(first.child.exitCode, null);
  }));
