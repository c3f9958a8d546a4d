// The keyboard after the mouse, in the real window: once a click has moved the focus, the
// web view no longer counts focus moved by the menu keys as keyboard focus, so the menus must
// show their focused entry another way; and a slider dragged with the mouse must not keep the
// keys from the shortcuts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot, sleep, waitForWindows, withOwnDisplay, x } from './lib/host.mjs';

const highlight = [43, 111, 146];
const bar = [30, 33, 39];
const close = (actual, expected) => actual.every((v, i) => Math.abs(v - expected[i]) <= 3);

async function pixels(env, file, points) {
  const format = points.map(([px, py]) => `%[pixel:p{${px},${py}}]`).join(' ');
  const text = await x('convert', [file, '-format', format, 'info:'], env);
  // An all-grey picture (the window before the page paints) is reported as grey levels.
  const found = [...text.matchAll(/(\d+),(\d+),(\d+)|gray\((\d+)\)/g)].map((m) =>
    m[4] !== undefined ? [m[4], m[4], m[4]].map(Number) : m.slice(1, 4).map(Number),
  );
  assert.equal(found.length, points.length, `pixels read from ${text}`);
  return found;
}

// Runs act, then looks (a few times, the page may be slow to draw on a busy machine) until
// seen() holds; tries again from act when it does not. Without a window manager the keyboard
// reaches the window only once it has the focus, and the page may still be starting.
async function until(what, act, seen, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    await act();
    for (let look = 0; look < 8; look++) {
      await sleep(250);
      if (await seen()) return;
    }
  }
  assert.fail(what);
}

const key = (env, id, name) => x('xdotool', ['key', '--window', id, name], env);

test('after a click, Alt+F and ArrowDown highlight the focused File entry; after a slider drag, letters pick tools', async () => {
  await withOwnDisplay(async ({ env, start }) => {
    const app = start([]);
    const [id] = await waitForWindows(env, 1);
    const brushButton = ['37', '110'];
    let shot = null;
    await until('the focused "Open image…" entry never showed highlighted (see the screenshot)', async () => {
      await x('xdotool', ['mousemove', '--window', id, ...brushButton, 'click', '1'], env);
      await x('xdotool', ['windowfocus', id], env);
      for (const name of ['Escape', 'alt+f', 'Down']) await key(env, id, name);
    }, async () => {
      shot = await screenshot(env, id, 'keyboard-after-click-file-menu.png');
      const [newEntry, openEntry] = await pixels(env, shot, [[10, 46], [10, 77]]);
      return close(openEntry, highlight) && !close(newEntry, highlight);
    }, 100000);
    await key(env, id, 'Escape');

    // The Flow slider's track, away from the dragged Size slider: its group hides when "m"
    // picks the move tool, leaving the bar's own colour.
    const flowTrack = [520, 550, 580].map((px) => [px, 47]);
    await until('"m" after a drag of the Size slider did not pick the move tool', async () => {
      await key(env, id, 'b');
      await x('xdotool', ['mousemove', '--window', id, '67', '47', 'mousedown', '1'], env);
      await x('xdotool', ['mousemove', '--window', id, '110', '47'], env);
      await x('xdotool', ['mouseup', '1'], env);
      await sleep(300);
      await key(env, id, 'm');
    }, async () => {
      shot = await screenshot(env, id, 'keyboard-after-drag-move-tool.png');
      return (await pixels(env, shot, flowTrack)).every((p) => close(p, bar));
    }, 50000);
    assert.equal(app.child.exitCode, null, `still running (stderr: ${app.out.stderr})`);
  });
});
