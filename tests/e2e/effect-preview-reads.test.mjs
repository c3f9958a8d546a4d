// A person previews a Gaussian blur in its dialog while an agent reads and saves: the agent gets
// the committed document (the blur is not in it until Apply), the person's screen shows the blur,
// and after Cancel the file still matches the document.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { key, until } from './lib/dialogs.mjs';
import { screenshot, waitForWindows, x } from './lib/host.mjs';
import { call, httpSession, parsed } from './lib/mcp.mjs';
import { decodeImageFile } from './lib/png.mjs';

const js = async (s, code) => parsed(await call(s.client, 'run_js', { code })).result;

// Colour of one pixel of an image file, as [r, g, b].
async function colourAt(env, file, px, py) {
  const text = await x('convert', [file, '-format', `%[pixel:p{${px},${py}}]`, 'info:'], env);
  return /(\d+),(\d+),(\d+)/.exec(text).slice(1, 4).map(Number);
}

test('while the blur dialog previews, agents read and save the committed document; the person sees the blur', async () => {
  const s = await httpSession();
  const { env } = s;
  try {
    const [id] = await waitForWindows(env, 1, 30000, '^Untitled — Ossel Paint$');
    // Large enough that the rectangle's edge shows below the dialog.
    await call(s.client, 'new_document', { width: 600, height: 400 });
    await call(s.client, 'draw_shape', { shape: 'rect', x: 40, y: 30, width: 520, height: 340, color: '#ff0000' });
    const before = join(env.HOME, 'before.png');
    await call(s.client, 'save_image', { path: before });
    const committed = decodeImageFile(before).rgba;

    // The person opens Effects → Gaussian Blur… (radius 8 by default) from the keyboard.
    await until('the blur dialog', async () => {
      await x('xdotool', ['windowfocus', '--sync', id], env);
      await key(env, id, 'alt+t');
      await key(env, id, 'Return');
      return js(s, `return document.getElementById('effect-dialog').open &&
        document.getElementById('effect-title').textContent === 'Gaussian Blur' && !!app.activeLayer().previewTexture;`);
    });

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
    const [edgeAt, insideAt] = await js(s, `const r = document.getElementById('gl-canvas').getBoundingClientRect();
      const on = (x, y) => [Math.round(r.left + (x + 0.5) * r.width / 600), Math.round(r.top + (y + 0.5) * r.height / 400)];
      return [on(40, 350), on(100, 350)];`);
    const shot = await screenshot(env, id, 'effect-preview-reads.png');
    const edge = await colourAt(env, shot, ...edgeAt);
    const inside = await colourAt(env, shot, ...insideAt);
    assert.ok(inside[0] > 60 && inside[1] < 10 && edge[1] > inside[1] + 20, `the screen shows the blur at the edge: ${edge}, inside ${inside} (see ${shot})`);

    await key(env, id, 'alt+c');
    await until('Cancel', async () => !(await js(s, `return document.getElementById('effect-dialog').open;`)));
    const { entries } = parsed(await call(s.client, 'history', { action: 'list' }));
    assert.deepEqual(entries, ['Rectangle'], 'no blur in the history');
    const after = join(env.HOME, 'after.png');
    await call(s.client, 'save_image', { path: after });
    assert.deepEqual(decodeImageFile(after).rgba, committed, 'the document after Cancel');
  } finally {
    await s.close();
  }
});
