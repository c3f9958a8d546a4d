// A compositor whose WebGL context is lost reads nothing back: saves, pictures for agents, copies and
// pixel reads fail with the loss, instead of returning blank or older bytes; and so they go on once
// the context is given back, since its targets came back blank. On canvases of their own.
import { test, assert } from '../../harness.js';
import { Compositor, GPU_CONTEXT_LOST } from '../../../src/engine/compositor.js';
import { Layer } from '../../../src/engine/layer.js';
import { POOL_MIN_BYTES } from '../../../src/engine/byte-pool.js';
import { targetToImageData } from '../../../src/files/save.js';
import { exportImage } from '../../../src/automation/export.js';
import { samplePixel } from '../../../src/automation/shared.js';
import { readRegion } from '../../../src/clipboard/region.js';

test('after the context is lost every readback fails with the loss; no kept bytes come back', async () => {
  const side = Math.ceil(Math.sqrt(POOL_MIN_BYTES / 4));
  const canvas = document.createElement('canvas');
  document.body.appendChild(canvas);
  const c = new Compositor(canvas, side, side);
  try {
    const layer = new Layer(c, 'Red');
    c.clearTarget(layer.target, 1, 0, 0, 1);
    const app = { compositor: c, layers: [layer], requestRender() {} };
    // A snapshot handed back to the pool, as the history does with dropped entries.
    const older = c.readPixels(layer.target);
    assert.deepEqual(Array.from(older.subarray(0, 4)), [255, 0, 0, 255]);
    c.bytes.give(older);

    c.renderer.getContext().getExtension('WEBGL_lose_context').loseContext();
    const lost = new RegExp(`^${GPU_CONTEXT_LOST}$`);
    assert.throws(() => c.readPixels(layer.target), lost);
    assert.throws(() => c.readRegionStraight(layer.target, 0, 0, 4, 4), lost);
    assert.throws(() => targetToImageData(c, c.composite(app.layers, { background: 'none' })), lost, 'save');
    await assert.rejects(exportImage(app, { format: 'png' }), lost, 'view_image and save_image');
    assert.throws(() => samplePixel(app, 1, 1), lost, 'get_pixel');
    assert.throws(() => readRegion(c, layer.target, { x: 0, y: 0, w: 4, h: 4 }), lost, 'copy');
    assert.ok(c.bytes.spares.includes(older), 'the kept array stays in the pool, unread');
  } finally {
    c.dispose();
    canvas.remove();
  }
});

test('a context given back after a loss still reads nothing: the layers did not come back with it', async () => {
  const canvas = document.createElement('canvas');
  document.body.appendChild(canvas);
  const c = new Compositor(canvas, 32, 32);
  try {
    const layer = new Layer(c, 'Red');
    c.clearTarget(layer.target, 1, 0, 0, 1);
    const app = { compositor: c, layers: [layer], requestRender() {} };
    const gl = c.renderer.getContext();
    const lose = gl.getExtension('WEBGL_lose_context');
    const lost = new Promise((r) => canvas.addEventListener('webglcontextlost', r, { once: true }));
    lose.loseContext();
    await lost;
    // Restoring is allowed only once the loss's event has been dispatched in full.
    await new Promise((r) => setTimeout(r, 0));
    const back = new Promise((r) => canvas.addEventListener('webglcontextrestored', r, { once: true }));
    lose.restoreContext();
    await back;
    assert.equal(gl.isContextLost(), false, 'the context is back');
    const refused = new RegExp(`^${GPU_CONTEXT_LOST}$`);
    const reads = {
      readPixels: () => c.readPixels(layer.target),
      readRect: () => c.readRect(layer.target, 0, 0, 1, 1, new Uint8Array(4)),
      pixelsOnDemand: () => c.pixelsOnDemand(layer.target),
      composite: () => c.composite(app.layers, { background: 'none' }),
      flatten: () => c.flatten(app.layers),
      flatPixel: () => c.flatPixel(app.layers, 1, 1, new Uint8Array(4)),
      'get_pixel': () => samplePixel(app, 1, 1),
      copy: () => readRegion(c, layer.target, { x: 0, y: 0, w: 4, h: 4 }),
    };
    for (const [name, read] of Object.entries(reads)) assert.throws(read, refused, name);
    await assert.rejects(exportImage(app, { format: 'png' }), refused, 'view_image and save_image');
    await assert.rejects(exportImage(app, { format: 'png', layer: 0 }), refused, 'one layer');
    assert.equal(c.isLost(), true, 'the compositor still counts it lost');
  } finally {
    c.dispose();
    canvas.remove();
  }
});
