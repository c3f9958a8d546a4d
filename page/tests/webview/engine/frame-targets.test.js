import { test, assert } from '../../harness.js';
import { gpu, documentOf, pixelsOf, at } from './gpu.js';
import { Layer } from '../../../src/engine/layer.js';

const inFrame = (fn) => new Promise((resolve) => requestAnimationFrame(() => resolve(fn())));
const solid = (w, h, px) => pixelsOf(w, h, () => px);

// Every pixel of a readback equal to px, or the first one that is not.
function expectAll(pixels, w, h, px, what) {
  for (let i = 0; i < pixels.length; i += 4) {
    if (pixels[i] !== px[0] || pixels[i + 1] !== px[1] || pixels[i + 2] !== px[2] || pixels[i + 3] !== px[3]) {
      const p = i / 4;
      assert.deepEqual(at(pixels, w, h, p % w, h - 1 - Math.floor(p / w)), px, `${what}: pixel ${p % w}, row ${Math.floor(p / w)}`);
    }
  }
}

// Targets made or drawn while a frame callback runs, after that frame drew the canvas, must own
// their memory: later screen frames and paint on other layers never show up in them.
test('targets made or drawn in a frame callback after the frame drew keep their own pixels', async () => {
  const { compositor: c } = gpu();
  const w = 80;
  const h = 56;
  const [base] = documentOf(w, h, 1);
  const red = [200, 20, 20, 255];
  const blue = [10, 30, 220, 255];
  c.writePixels(base.target, solid(w, h, red));
  const drawn = c.makeTarget(w, h);
  const made = await inFrame(() => {
    c.compositeToScreen([base]);
    const layer = new Layer(c, 'made in a frame');
    const target = c.makeTarget(w, h);
    return { layer, target };
  });
  // A target drawn into (not made) after the canvas in a frame, as a preview in a later callback.
  const grey = [90, 90, 90, 255];
  await inFrame(() => {
    c.compositeToScreen([base]);
    c.clearTarget(drawn, 90 / 255, 90 / 255, 90 / 255, 1);
  });
  const own = [0, 120, 0, 255];
  c.writePixels(made.target, solid(w, h, own));
  const layers = [base, made.layer];
  for (let k = 0; k < 4; k++) {
    await inFrame(() => {
      c.writePixels(base.target, solid(w, h, k % 2 ? red : blue));
      c.compositeToScreen(layers);
    });
  }
  expectAll(c.readPixels(made.layer.target), w, h, [0, 0, 0, 0], 'new layer');
  expectAll(c.readPixels(made.target), w, h, own, 'render target');
  expectAll(c.readPixels(drawn), w, h, grey, 'target drawn in a frame');
  made.layer.dispose();
  made.target.dispose();
  drawn.dispose();
});
