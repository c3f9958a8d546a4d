// The page shell in the real window: screenshots with a menu open at the default 1400 × 900 and
// at the minimum 800 × 600, kept for people to look at, and a few pixels that show the page
// fills the window (status bar at the bottom, panel at the right) with the menu drawn open.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { geometry, launch, privateEnv, screenshot, sleep, startDisplay, waitForWindows, x } from './lib/host.mjs';

const theme = { bar: [30, 33, 39], highlight: [43, 111, 146] };

async function pixel(env, file, px, py) {
  const text = await x('convert', [file, '-format', `%[pixel:p{${px},${py}}]`, 'info:'], env);
  const m = /(\d+),(\d+),(\d+)/.exec(text);
  // An all-grey picture (the window before the page paints) is reported as one grey level.
  const grey = /^gray\((\d+)\)$/.exec(text.trim());
  assert.ok(m || grey, `no pixel read from ${text}`);
  return m ? m.slice(1, 4).map(Number) : [grey[1], grey[1], grey[1]].map(Number);
}

const close = (actual, expected) => actual.every((v, i) => Math.abs(v - expected[i]) <= 3);
const near = (actual, expected, what) => assert.ok(close(actual, expected), `${what}: ${actual} instead of ${expected}`);

// Presses keys until the menu's first entry shows highlighted: the page may still be starting,
// and without a window manager the keyboard reaches the window only once it has the focus.
async function openMenu(env, id, keys, file, px, py) {
  let shot = null;
  for (let attempt = 0; attempt < 20; attempt++) {
    await x('xdotool', ['windowfocus', id], env);
    await sleep(200);
    for (const key of keys) await x('xdotool', ['key', '--window', id, key], env);
    await sleep(500);
    shot = await screenshot(env, id, file);
    if (close(await pixel(env, shot, px, py), theme.highlight)) return shot;
  }
  assert.fail(`the menu did not open (see ${shot})`);
}

test('menus open in the real window at 1400 × 900 and at 800 × 600; the page fills it', async () => {
  const screen = await startDisplay();
  const { env, cleanup } = privateEnv(screen.display);
  const app = launch([], env);
  try {
    const [id] = await waitForWindows(env, 1);
    await sleep(1500);
    const big = await openMenu(env, id, ['alt+f'], 'shell-1400x900-file-menu.png', 180, 46);
    near(await pixel(env, big, 700, 4), theme.bar, 'menu bar');
    near(await pixel(env, big, 700, 895), theme.bar, 'status bar at the bottom');
    near(await pixel(env, big, 1395, 450), theme.bar, 'panel at the right');

    await x('xdotool', ['key', '--window', id, 'Escape'], env);
    await x('xdotool', ['windowsize', id, '800', '600'], env);
    await sleep(1200);
    assert.deepEqual(await geometry(env, id), { width: 800, height: 600 });
    // "0" fits the document to the smaller stage, then Alt+L opens Layers with "New layer" focused.
    const small = await openMenu(env, id, ['Escape', '0', 'alt+l'], 'shell-800x600-layers-menu.png', 440, 46);
    near(await pixel(env, small, 400, 596), theme.bar, 'status bar at the bottom');
    near(await pixel(env, small, 795, 300), theme.bar, 'panel at the right');
    near(await pixel(env, small, 4, 520), theme.bar, 'toolbar at the left');
    assert.equal(app.child.exitCode, null, `still running (stderr: ${app.out.stderr})`);
  } finally {
    app.kill();
    await cleanup().finally(() => screen.stop());
  }
});
