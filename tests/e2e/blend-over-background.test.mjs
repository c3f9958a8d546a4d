// A white Background with a red band in Difference mode: over nothing every mode gives the layer's
// own colours, so every save, picture, read and the screen show white and red, the export's white
// or the checkerboard laid under the finished picture rather than blended with it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { until } from './lib/dialogs.mjs';
import { colourAt, screenshot, STARTS_MS, waitForWindows } from './lib/host.mjs';
import { call, httpSession, parsed } from './lib/mcp.mjs';
import { decodeImageFile } from './lib/png.mjs';

const W = 300;
const H = 200;
const WHITE = [255, 255, 255];
const RED = [255, 0, 0];
// A white pixel left of the band and a red one inside it (the band covers x 100..199).
const POINTS = [[40, 100], [150, 100]];

const js = async (s, code) => parsed(await call(s.client, 'run_js', { code })).result;

function colours(file) {
  const { width, rgba } = decodeImageFile(file);
  return POINTS.map(([px, py]) => Array.from(rgba.subarray((py * width + px) * 4, (py * width + px) * 4 + 3)));
}

// Each channel within `tol` (JPEG and WebP are lossy; their flat areas come back within a few levels).
const near = (seen, want, tol) => seen.every((c, i) => c.every((v, k) => Math.abs(v - want[i][k]) <= tol));

test('a Difference Background shows and saves as itself: PNG, JPEG, WebP, view_image, get_pixel and the screen', async () => {
  const s = await httpSession();
  const { env } = s;
  try {
    const [id] = await waitForWindows(env, 1, STARTS_MS, '^Untitled — Ossel Paint$');
    await call(s.client, 'new_document', { width: W, height: H });
    await call(s.client, 'draw_shape', { shape: 'rect', x: 100, y: 0, width: 100, height: H, color: '#ff0000' });
    await call(s.client, 'layer', { action: 'update', index: 0, blend_mode: 'Difference' });
    const want = [WHITE, RED];

    for (const [px, py] of POINTS) {
      const p = parsed(await call(s.client, 'get_pixel', { x: px, y: py }));
      assert.equal(p.hex, px < 100 ? '#ffffff' : '#ff0000', `get_pixel ${px}, ${py}`);
    }
    for (const [name, args, tol] of [
      ['band.png', {}, 0],
      ['band.jpg', {}, 8],
      ['band.webp', { quality: 0.95 }, 8],
      ['band-white.png', { background: 'white' }, 0],
      ['band-checker.png', { background: 'checker' }, 0],
    ]) {
      const file = join(env.HOME, name);
      await call(s.client, 'save_image', { path: file, ...args });
      const seen = colours(file);
      assert.ok(near(seen, want, tol), `${name} ${JSON.stringify(args)}: ${JSON.stringify(seen)}`);
    }
    for (const background of ['white', 'checker']) {
      const file = join(env.HOME, `view-${background}.png`);
      writeFileSync(file, Buffer.from((await call(s.client, 'view_image', { background })).content[0].data, 'base64'));
      assert.ok(near(colours(file), want, 1), `view_image over ${background}: ${JSON.stringify(colours(file))}`);
    }

    // The window: the points of the canvas on screen show white and red, not grey and cyan.
    const at = await js(s, `const r = document.getElementById('gl-canvas').getBoundingClientRect();
      return ${JSON.stringify(POINTS)}.map(([x, y]) => [Math.round(r.left + (x + 0.5) * r.width / ${W}), Math.round(r.top + (y + 0.5) * r.height / ${H})]);`);
    let seen = null;
    let shot = '';
    await until('the screen to show white and red', async () => {
      shot = await screenshot(env, id, 'blend-over-background.png');
      seen = await Promise.all(at.map((p) => colourAt(env, shot, ...p)));
      return near(seen, want, 2);
    }, 60000).catch((err) => {
      throw new Error(`${err.message}: ${JSON.stringify(seen)} (see ${shot})`);
    });
  } finally {
    await s.close();
  }
});
