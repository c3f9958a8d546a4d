// A person previews a Gaussian blur in its dialog while an agent reads and saves: the agent gets
// the committed document (the blur is not in it until Apply), the person's screen shows the blur,
// and after Cancel the file still matches the document.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { key, until } from './lib/dialogs.mjs';
import { colourAt, screenshot, STARTS_MS, waitForWindows, x } from './lib/host.mjs';
import { call, httpSession, parsed } from './lib/mcp.mjs';
import { decodeImageFile } from './lib/png.mjs';

const js = async (s, code) => parsed(await call(s.client, 'run_js', { code })).result;

// The person opens Effects → Gaussian Blur… (radius 8 by default) from the keyboard.
async function openBlur(s, id) {
  await until('the blur dialog', async () => {
    await x('xdotool', ['windowfocus', '--sync', id], s.env);
    await key(s.env, id, 'alt+t');
    await key(s.env, id, 'Return');
    return js(s, `return document.getElementById('effect-dialog').open &&
      document.getElementById('effect-title').textContent === 'Gaussian Blur' && !!app.activeLayer().previewTexture;`);
  });
}

// The person presses Alt+A (Apply) or Alt+C (Cancel) in the open dialog.
async function closeWith(s, id, letter) {
  await key(s.env, id, `alt+${letter}`);
  await until('the dialog to close', async () => !(await js(s, `return document.getElementById('effect-dialog').open;`)));
}

// The document as save_image writes it, as RGBA bytes.
async function savedPixels(s, name) {
  const file = join(s.env.HOME, name);
  await call(s.client, 'save_image', { path: file });
  return decodeImageFile(file).rgba;
}

const historyEntries = async (s) => parsed(await call(s.client, 'history', { action: 'list' })).entries;

// Screen points of document pixels of the 600 × 400 document.
const onScreen = (s, points) => js(s, `const r = document.getElementById('gl-canvas').getBoundingClientRect();
  return ${JSON.stringify(points)}.map(([x, y]) => [Math.round(r.left + (x + 0.5) * r.width / 600), Math.round(r.top + (y + 0.5) * r.height / 400)]);`);

// Waits until a screenshot of the window meets `check`(colours of the points), as the window may
// show its new content a while after the page has it. The last colours are in the failure.
async function screenShows(s, id, what, points, check, file) {
  const at = await onScreen(s, points);
  let seen = null;
  let shot = '';
  await until(what, async () => {
    shot = await screenshot(s.env, id, file);
    seen = await Promise.all(at.map((p) => colourAt(s.env, shot, ...p)));
    return check(seen);
  }, 60000).catch((err) => {
    throw new Error(`${err.message}: ${JSON.stringify(seen)} (see ${shot})`);
  });
}

// A window with a red rectangle on white, large enough that the rectangle's edge shows below the
// effect dialog. Gives the window.
async function redRectangle(s) {
  const [id] = await waitForWindows(s.env, 1, STARTS_MS, '^Untitled — Ossel Paint$');
  await call(s.client, 'new_document', { width: 600, height: 400 });
  await call(s.client, 'draw_shape', { shape: 'rect', x: 40, y: 30, width: 520, height: 340, color: '#ff0000' });
  return id;
}


test('while the blur dialog previews, agents read and save the committed document; the person sees the blur', async () => {
  const s = await httpSession();
  const { env } = s;
  try {
    const id = await redRectangle(s);
    const before = join(env.HOME, 'before.png');
    await call(s.client, 'save_image', { path: before });
    const committed = decodeImageFile(before).rgba;

    await openBlur(s, id);

    const red = { hex: '#ff0000', alpha: 1 };
    const during = join(env.HOME, 'during.png');
    await call(s.client, 'save_image', { path: during });
    assert.deepEqual(decodeImageFile(during).rgba, committed, 'save_image wrote the committed document');
    const pixel = parsed(await call(s.client, 'get_pixel', { x: 40, y: 200 }));
    assert.deepEqual({ hex: pixel.hex, alpha: pixel.alpha }, red, 'get_pixel');
    assert.deepEqual(parsed(await call(s.client, 'pick_color', { x: 40, y: 200 })).sampled, red, 'pick_color');
    const view = join(env.HOME, 'view.png');
    writeFileSync(view, Buffer.from((await call(s.client, 'view_image')).content[0].data, 'base64'));
    assert.deepEqual(decodeImageFile(view).rgba, committed, 'view_image');

    // The person's screen still shows the preview: the rectangle's left edge is blurred there (the
    // dialog's backdrop dims both pixels alike).
    await screenShows(s, id, 'the screen to show the blur at the edge', [[40, 350], [100, 350]],
      ([edge, inside]) => inside[0] > 60 && inside[1] < 10 && edge[1] > inside[1] + 20, 'effect-preview-reads.png');

    await closeWith(s, id, 'c');
    assert.deepEqual(await historyEntries(s), ['Rectangle'], 'no blur in the history');
    assert.deepEqual(await savedPixels(s, 'after.png'), committed, 'the document after Cancel');
  } finally {
    await s.close();
  }
});

// The dialog does not stop the agent: its fill made during the preview is kept. The person's
// preview follows the fill; Apply blurs the filled pixels (exactly what the agent's own blur of
// them gives) as a step of its own; Cancel leaves the fill as it is, on screen too.
test('an agent fills while the person previews the blur: the fill survives Apply (blurred on top) and Cancel', async () => {
  const s = await httpSession();
  try {
    const id = await redRectangle(s);

    await openBlur(s, id);
    await call(s.client, 'fill', { x: 300, y: 200, color: '#0000ff' });
    const filled = await savedPixels(s, 'filled.png');
    await screenShows(s, id, "the person's preview to show the fill", [[100, 350]],
      ([inside]) => inside[2] > 60 && inside[0] < 10, 'effect-preview-agent-fill.png');
    await closeWith(s, id, 'a');
    assert.deepEqual(await historyEntries(s), ['Rectangle', 'Fill', 'Gaussian Blur…']);
    const applied = await savedPixels(s, 'applied.png');
    await call(s.client, 'history', { action: 'undo' });
    assert.deepEqual(await savedPixels(s, 'undone.png'), filled, 'undoing the blur gives the fill back');
    await call(s.client, 'apply_effect', { effect: 'gaussian-blur', params: { radius: 8 } });
    assert.deepEqual(applied, await savedPixels(s, 'agent-blur.png'), 'Apply blurred the filled pixels');
    await call(s.client, 'history', { action: 'undo' });

    // Cancel, after the agent filled and then made another layer active.
    await openBlur(s, id);
    await call(s.client, 'fill', { x: 300, y: 200, color: '#00ff00' });
    await call(s.client, 'layer', { action: 'add' });
    const green = await savedPixels(s, 'green.png');
    await closeWith(s, id, 'c');
    assert.deepEqual(await historyEntries(s), ['Rectangle', 'Fill', 'Fill'], 'no blur in the history');
    assert.deepEqual(await savedPixels(s, 'cancelled.png'), green, 'the document after Cancel');
    await screenShows(s, id, 'the screen to show the document without the blur', [[36, 350], [44, 350]],
      ([outside, inside]) => outside.join() === '255,255,255' && inside.join() === '0,255,0', 'effect-preview-agent-cancel.png');
  } finally {
    await s.close();
  }
});
