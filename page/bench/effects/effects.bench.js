// Effect previews: blur frames at two radii and two sizes, with and without a selection;
// slider events per preview; readbacks of Apply.
import { effectById } from '../../src/effects/catalogue.js';
import { documentWith, effectDialog, knownPixels, nextFrame, slide } from '../../tests/webview/effects/fixture.js';

function sync(c) {
  // A one-pixel read waits for every queued draw.
  const gl = c.renderer.getContext();
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
}

const median = (times) => [...times].sort((a, b) => a - b)[Math.floor(times.length / 2)];

// A disc covering about half of the document, as a lasso leaves it.
function discSelection(w, h) {
  const mask = new Uint8Array(w * h);
  const r = Math.min(w, h) * 0.4;
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) mask[y * w + x] = (x - w / 2) ** 2 + (y - h / 2) ** 2 <= r * r ? 1 : 0;
  return { x: 0, y: 0, w, h, mask };
}

function timeFrames(app, layer, radius, selection, reps) {
  const blur = effectById('gaussian-blur');
  const c = app.compositor;
  const times = [];
  for (let i = 0; i <= reps; i++) {
    const t = performance.now();
    app.effects.preview(layer, blur, { uRadius: radius }, selection);
    c.compositeToScreen(app.layers);
    sync(c);
    if (i > 0) times.push(performance.now() - t); // the first builds the material and the mask
  }
  return median(times);
}

export async function run(report) {
  for (const [w, h, reps] of [[1024, 704, 9], [4096, 4096, 3]]) {
    const { app, layer } = documentWith(knownPixels(w, h), w, h);
    const sel = discSelection(w, h);
    for (const radius of [8, 64]) {
      const plain = timeFrames(app, layer, radius, null, reps);
      const masked = timeFrames(app, layer, radius, sel, reps);
      const small = timeFrames(app, layer, radius, { x: w >> 2, y: h >> 2, w: 256, h: 256, mask: null }, reps);
      report(`blur preview frame ${w}×${h}, radius ${radius}: ${plain.toFixed(1)} ms; inside a disc selection ${masked.toFixed(1)} ms; ` +
        `inside a 256×256 selection ${small.toFixed(1)} ms (median of ${reps})`);
    }
    app.effects.releaseMask();
    const t = performance.now();
    app.effects.preview(layer, effectById('invert'), {}, sel);
    sync(app.compositor);
    const withBuild = performance.now() - t;
    app.effects.releaseMask();
    report(`  first invert preview inside a new selection (builds its mask): ${withBuild.toFixed(1)} ms`);
    layer.cancelPreview();
  }

  // Slider events: a burst per frame, one preview per frame.
  const { app } = documentWith(knownPixels(1024, 704), 1024, 704);
  const d = effectDialog(app);
  d.open(effectById('gaussian-blur'));
  await nextFrame();
  const before = d.previews;
  const frames = 10;
  const perFrame = 25;
  let value = 0;
  const t0 = performance.now();
  for (let f = 0; f < frames; f++) {
    for (let e = 0; e < perFrame; e++) slide('uRadius', (value = (value + 0.5) % 64));
    await nextFrame();
  }
  const elapsed = performance.now() - t0;
  report(`slider: ${frames * perFrame} input events over ${frames} frames gave ${d.previews - before} previews (${(elapsed / frames).toFixed(1)} ms a frame at 1024×704)`);

  // Apply: the history snapshot is its only readback.
  const renderer = app.compositor.renderer;
  const original = renderer.readRenderTargetPixels;
  let reads = 0;
  let bytes = 0;
  renderer.readRenderTargetPixels = function count(target, x, y, w, h, out) {
    reads++;
    bytes += w * h * 4;
    return original.call(this, target, x, y, w, h, out);
  };
  try {
    const t = performance.now();
    d.apply();
    report(`apply: ${reads} readback of ${bytes} bytes (the history snapshot), ${(performance.now() - t).toFixed(1)} ms`);
  } finally {
    renderer.readRenderTargetPixels = original;
  }
}
