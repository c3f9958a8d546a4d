// The page shell in the real window: screenshots with a menu open at the default 1400 × 900 and
// at the minimum 800 × 600, kept for people to look at, and a few pixels that show the page
// fills the window (status bar at the bottom, panel at the right) with the menu drawn open.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from './lib/dialogs.mjs';
import { geometry, launch, privateEnv, screenshot, startDisplay, STARTS_MS, waitForWindows, x } from './lib/host.mjs';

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
// The keys go again only when several looks after them found no menu.
async function openMenu(env, id, keys, file, px, py) {
  let shot = null;
  const shows = async () => {
    shot = await screenshot(env, id, file);
    return close(await pixel(env, shot, px, py), theme.highlight);
  };
  await until(`the menu to open (see ${file})`, async () => {
    await x('xdotool', ['windowfocus', '--sync', id], env);
    for (const key of keys) await x('xdotool', ['key', '--window', id, key], env);
    return until('', shows, 5000, 250).catch(() => false);
  }, STARTS_MS, 0);
  return shot;
}

test('menus open in the real window at 1400 × 900 and at 800 × 600; the page fills it', async () => {
  const screen = await startDisplay();
  const { env, cleanup } = privateEnv(screen.display);
  const app = launch([], env);
  try {
    const [id] = await waitForWindows(env, 1);
    const big = await openMenu(env, id, ['alt+f'], 'shell-1400x900-file-menu.png', 180, 46);
    near(await pixel(env, big, 700, 4), theme.bar, 'menu bar');
    near(await pixel(env, big, 700, 895), theme.bar, 'status bar at the bottom');
    near(await pixel(env, big, 1395, 450), theme.bar, 'panel at the right');

    await x('xdotool', ['key', '--window', id, 'Escape'], env);
    await x('xdotool', ['windowsize', id, '800', '600'], env);
    await until('the window to take 800 × 600', async () => {
      const { width, height } = await geometry(env, id);
      return width === 800 && height === 600;
    });
    // The page has laid itself out again once its status bar shows along the new bottom edge.
    await until('the page to fill the smaller window', async () =>
      close(await pixel(env, await screenshot(env, id, 'shell-800x600.png'), 400, 596), theme.bar), 60000, 250);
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
