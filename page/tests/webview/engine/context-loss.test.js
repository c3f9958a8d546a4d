// A compositor whose WebGL context is lost reads nothing back: saves, pictures for agents, copies and
// pixel reads fail with the loss, instead of returning blank or older bytes. On a canvas of its own,
// since its context does not come back.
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
