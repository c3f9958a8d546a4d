import * as THREE from 'three';
import { test, assert } from '../../harness.js';
import { BrushEngine } from '../../../src/engine/brush-engine.js';
import { PaperTextureError, loadPaperTexture, makePaperTexture, paperErrorMessage } from '../../../src/engine/paper.js';
import { gpu, documentOf, pixelsOf, at } from './gpu.js';
import { capsuleCoverage, lin2srgb } from './reference.js';

const WHITE = { r: 1, g: 1, b: 1, a: 1 };
const brush = (over = {}) => ({ size: 24, hardness: 0.7, flow: 1, color: WHITE, erase: false, chalk: false, ...over });

function stroke(engine, layer, points, options, { erase = false, commit = true } = {}) {
  engine.beginStroke();
  engine.strokeSegment(points[0][0], points[0][1], points[0][0], points[0][1], options);
  engine.updateStrokePreview(layer, erase);
  for (let i = 1; i < points.length; i++) {
    engine.strokeSegment(points[i - 1][0], points[i - 1][1], points[i][0], points[i][1], options);
    engine.updateStrokePreview(layer, erase);
  }
  if (commit) engine.endStroke(layer, erase);
}

function dataTexture(bytes, w, h, type = THREE.UnsignedByteType) {
  const t = new THREE.DataTexture(bytes, w, h, THREE.RGBAFormat, type);
  t.needsUpdate = true;
  return t;
}

test('capsule alpha profile for size 24, hardness 0.7 and for hardness 1', () => {
  const { compositor: c, engine } = gpu();
  for (const hardness of [0.7, 1]) {
    const [layer] = documentOf(100, 100, 1);
    stroke(engine, layer, [[20, 50], [80, 50]], brush({ hardness }));
    const px = c.readPixels(layer.target);
    for (let y = 30; y < 70; y++) {
      const d = Math.abs(y + 0.5 - 50);
      const want = capsuleCoverage(d, 24, hardness) * 255;
      assert.near(at(px, 100, 100, 50, y)[3], want, 1, `hardness ${hardness}, distance ${d}`);
    }
    const alpha = (y) => at(px, 100, 100, 50, y)[3];
    if (hardness === 0.7) {
      assert.equal(alpha(58), 255, 'full at 8.5 px'); // full coverage reaches 8.9 px
      assert.ok(alpha(59) < 255 && alpha(61) > 0, 'ramp between 8.9 and 12.5 px');
      assert.equal(alpha(62), 0, 'none at 12.5 px');
    } else {
      assert.equal(alpha(61), 255, '11.5 px is full');
      assert.equal(alpha(62), 0, 'coverage ends at 12.5 px');
    }
    // A click without movement is a disc of radius size/2 plus the soft edge.
    const [dab] = documentOf(40, 40, 1);
    stroke(engine, dab, [[20, 20]], brush({ hardness }));
    const dpx = c.readPixels(dab.target);
    for (const [x, y] of [[20, 20], [28, 20], [20, 11], [31, 20], [26, 26]]) {
      const d = Math.hypot(x + 0.5 - 20, y + 0.5 - 20);
      assert.near(at(dpx, 40, 40, x, y)[3], capsuleCoverage(d, 24, hardness) * 255, 1, `dab (${x}, ${y})`);
    }
  }
});

test('a self-crossing stroke at flow 0.5 stays at 0.5; a second stroke builds to 0.75', () => {
  const { compositor: c, engine } = gpu();
  const [layer] = documentOf(64, 64, 1);
  const o = brush({ flow: 0.5, color: { r: 1, g: 0, b: 0, a: 1 } });
  stroke(engine, layer, [[10, 10], [54, 54], [54, 10], [10, 54]], o);
  assert.near(at(c.readPixels(layer.target), 64, 64, 32, 32), [128, 0, 0, 128], 1, 'crossing');
  stroke(engine, layer, [[10, 32], [54, 32]], o);
  assert.near(at(c.readPixels(layer.target), 64, 64, 32, 32), [191, 0, 0, 191], 1, 'second stroke');
  // The stroke's opacity is flow × colour alpha.
  const [l2] = documentOf(64, 64, 1);
  stroke(engine, l2, [[10, 32], [54, 32], [10, 32]], brush({ flow: 0.8, color: { r: 0, g: 0, b: 1, a: 0.5 } }));
  assert.near(at(c.readPixels(l2.target), 64, 64, 32, 32), [0, 0, 102, 102], 1);
});

test('the eraser ignores the colour and removes at most flow of each alpha per stroke', () => {
  const { compositor: c, engine } = gpu();
  const [layer] = documentOf(64, 64, 1);
  c.writePixels(layer.target, pixelsOf(64, 64, () => [200, 100, 50, 255]));
  stroke(engine, layer, [[5, 32], [60, 32], [5, 32]], brush({ flow: 0.5, color: { r: 0, g: 1, b: 0, a: 0.1 }, erase: true }), { erase: true });
  const px = c.readPixels(layer.target);
  assert.near(at(px, 64, 64, 32, 32), [100, 50, 25, 128], 1, 'halved at the centre');
  assert.deepEqual(at(px, 64, 64, 32, 5), [200, 100, 50, 255], 'untouched away from the stroke');
});

test('with a selection mask, pixels outside the selection stay exactly as they were', () => {
  const { compositor: c, engine } = gpu();
  const [layer] = documentOf(64, 48, 1);
  const before = pixelsOf(64, 48, (x, y) => [x * 2, y * 3, 77, 255]);
  c.writePixels(layer.target, before);
  // A 20 × 10 rectangle with a mask that leaves out its left half's top row.
  const mask = new Uint8Array(20 * 10).fill(1);
  for (let x = 0; x < 10; x++) mask[x] = 0;
  const sel = { x: 20, y: 15, w: 20, h: 10, mask };
  engine.beginStroke();
  engine.setActiveSelectionMask(sel);
  engine.strokeSegment(0, 20, 63, 20, brush({ size: 30, hardness: 1, color: { r: 0, g: 0, b: 1, a: 1 } }));
  engine.endStroke(layer, false);
  engine.clearActiveSelectionMask();
  assert.equal(engine.activeMaskTexture, null);
  const px = c.readPixels(layer.target);
  for (let y = 0; y < 48; y++) {
    for (let x = 0; x < 64; x++) {
      const inside = x >= 20 && x < 40 && y >= 15 && y < 25 && mask[(y - 15) * 20 + (x - 20)] !== 0;
      const want = inside ? [0, 0, 255, 255] : at(before, 64, 48, x, y);
      assert.deepEqual(at(px, 64, 48, x, y), want, `(${x}, ${y}) ${inside ? 'inside' : 'outside'}`);
    }
  }
});

test('chalk is deterministic and anchored to the document through the paper texture', () => {
  const { compositor: c, engine } = gpu();
  const o = brush({ size: 40, hardness: 0.5, chalk: true, color: { r: 0, g: 0, b: 0, a: 1 } });
  const run = (dx) => {
    const [layer] = documentOf(420, 64, 1);
    stroke(engine, layer, [[20 + dx, 30], [80 + dx, 34]], o);
    return c.readPixels(layer.target);
  };
  run(0); // a dab takes the direction of the previous segment: start from this stroke's
  const first = run(0);
  const again = run(0);
  assert.deepEqual(again, first, 'same stroke, same pixels');
  const alphas = new Set();
  for (let x = 30; x < 70; x++) alphas.add(at(first, 420, 64, x, 32)[3]);
  assert.ok(alphas.size > 5, 'the grain varies along the stroke');
  // A shift by the paper period (256 px) meets the same tooth; another shift does not.
  const region = (px, dx) => {
    const out = [];
    for (let y = 8; y < 56; y++) for (let x = 0; x < 100; x++) out.push(at(px, 420, 64, x + dx, y)[3]);
    return out;
  };
  const shifted = run(256);
  assert.near(region(shifted, 256), region(first, 0), 1, 'period 256');
  const other = run(100);
  let differing = 0;
  const a = region(first, 0);
  const b = region(other, 100);
  for (let i = 0; i < a.length; i++) if (Math.abs(a[i] - b[i]) > 2) differing++;
  assert.ok(differing > 50, `a shift of 100 px meets other tooth (${differing} pixels differ)`);
});

test('the layer target is untouched until the stroke ends, and cancelPreview drops the stroke', () => {
  const { compositor: c, engine } = gpu();
  const [layer] = documentOf(48, 48, 1);
  const before = pixelsOf(48, 48, (x, y) => [x, y, 9, 255]);
  c.writePixels(layer.target, before);
  stroke(engine, layer, [[5, 5], [40, 40]], brush(), { commit: false });
  assert.deepEqual(c.readPixels(layer.target), before, 'untouched during the stroke');
  assert.equal(layer.previewTexture, layer.previewTarget.texture, 'the preview is shown');
  assert.deepEqual(at(c.readPixels(c.composite([layer], { background: 'none', previews: true })), 48, 48, 20, 20), [255, 255, 255, 255]);
  layer.cancelPreview();
  assert.equal(layer.previewTexture, null);
  assert.deepEqual(c.readPixels(layer.target), before);
  assert.deepEqual(c.readPixels(c.composite([layer], { background: 'none' })), before, 'the composite shows the layer again');
  stroke(engine, layer, [[5, 5], [40, 40]], brush());
  assert.deepEqual(at(c.readPixels(layer.target), 48, 48, 20, 20), [255, 255, 255, 255], 'committed');
});

test('live previews re-combine only what changed and match a full combine', () => {
  const { compositor: c, engine } = gpu();
  const path = [[10, 10], [60, 20], [30, 50], [70, 60], [15, 35]];
  const green = { r: 0, g: 1, b: 0, a: 1 };
  // Strokes as a user makes them, each step [points, options, erase, committed, fill first].
  const steps = [
    [path, brush({ color: { r: 1, g: 0.5, b: 0, a: 0.8 } }), false, true, false],
    [path, brush({ size: 10, erase: true, flow: 0.7 }), true, true, false],
    [path, brush({ chalk: true, size: 30 }), false, true, false],
    [[[5, 60], [75, 5]], brush({ size: 40 }), false, false, false], // abandoned half-way
    [[[40, 5], [40, 20]], brush({ size: 6 }), false, true, false],
    [[[60, 60], [62, 62]], brush({ size: 4 }), false, true, true], // after a fill of the layer
  ];
  const base = pixelsOf(80, 70, (x, y) => [x * 3, 0, y * 3, 255]);
  const [live, full] = documentOf(80, 70, 2);

  // Updates after every segment, the preview reused from stroke to stroke.
  c.writePixels(live.target, base);
  const seen = [];
  for (const [points, o, erase, committed, fill] of steps) {
    if (fill) engine.fillRect(live, 0, 0, 80, 30, green);
    stroke(engine, live, points, o, { erase, commit: committed });
    if (!committed) live.cancelPreview();
    seen.push(c.readPixels(live.target));
  }

  // The same edits, each with one update at the end on a fresh preview: full combines.
  c.writePixels(full.target, base);
  steps.forEach(([points, o, erase, committed, fill], k) => {
    if (fill) engine.fillRect(full, 0, 0, 80, 30, green);
    if (committed) {
      full.dropPreviewTarget();
      engine.beginStroke();
      engine.strokeSegment(points[0][0], points[0][1], points[0][0], points[0][1], o);
      for (let i = 1; i < points.length; i++) engine.strokeSegment(points[i - 1][0], points[i - 1][1], points[i][0], points[i][1], o);
      engine.endStroke(full, erase);
    }
    assert.deepEqual(seen[k], c.readPixels(full.target), `step ${k}`);
  });
});

test('rectangles: negative sizes reach left and up, white over anything is white, zero draws nothing', () => {
  const { compositor: c, engine } = gpu();
  const [layer] = documentOf(20, 10, 1);
  c.writePixels(layer.target, pixelsOf(20, 10, () => [10, 20, 30, 100]));
  engine.fillRect(layer, 10, 2, -4, 3, { r: 1, g: 1, b: 1, a: 1 });
  engine.fillRect(layer, 0, 0, 0, 5, { r: 1, g: 0, b: 0, a: 1 });
  const px = c.readPixels(layer.target);
  for (let y = 0; y < 10; y++) {
    for (let x = 0; x < 20; x++) {
      const inside = x >= 6 && x < 10 && y >= 2 && y < 5;
      assert.deepEqual(at(px, 20, 10, x, y), inside ? [255, 255, 255, 255] : [10, 20, 30, 100], `(${x}, ${y})`);
    }
  }
  // stampRect goes into the stroke buffer, with the colour's alpha as opacity.
  const [l2] = documentOf(20, 10, 1);
  engine.beginStroke();
  engine.stampRect(2, 2, 5, 5, { r: 1, g: 0, b: 0, a: 0.5 });
  assert.ok(c.readPixels(l2.target).every((v) => v === 0), 'the layer waits for the stroke to end');
  engine.endStroke(l2, false);
  assert.near(at(c.readPixels(l2.target), 20, 10, 4, 4), [128, 0, 0, 128], 1);
});

test('ellipses: hard edge for large radii, smooth from the centre for radii of 2 or less', () => {
  const { compositor: c, engine } = gpu();
  const [layer] = documentOf(40, 40, 1);
  engine.beginStroke();
  engine.stampEllipse(20, 20, 15, 10, { r: 0, g: 0, b: 1, a: 1 });
  engine.stampEllipse(5, 5, 2, 2, { r: 1, g: 0, b: 0, a: 1 });
  engine.stampEllipse(30, 30, 0, 5, { r: 1, g: 0, b: 0, a: 1 });
  engine.endStroke(layer, false);
  const px = c.readPixels(layer.target);
  assert.deepEqual(at(px, 40, 40, 20, 20), [0, 0, 255, 255]);
  assert.deepEqual(at(px, 40, 40, 32, 20), [0, 0, 255, 255], 'full inside the 2.13 px rim');
  assert.ok(at(px, 40, 40, 34, 20)[3] < 255 && at(px, 40, 40, 34, 20)[3] > 0, 'soft rim');
  assert.deepEqual(at(px, 40, 40, 20, 31), [0, 0, 0, 0], 'outside the short radius');
  const small = (x, y) => at(px, 40, 40, x, y)[3];
  const d = (x, y) => 2 * Math.hypot((x + 0.5 - 5) / 4, (y + 0.5 - 5) / 4);
  for (const [x, y] of [[5, 5], [4, 4], [6, 5], [3, 5]]) {
    const t = Math.min(1, d(x, y));
    assert.near(small(x, y), (1 - t * t * (3 - 2 * t)) * 255, 1, `small ellipse (${x}, ${y})`);
  }
  assert.equal(at(px, 40, 40, 30, 30)[3], 0, 'a zero radius draws nothing');
});

test('texture draws: straight, HDR, erase by alpha, and copies into a rectangle', () => {
  const { compositor: c, engine } = gpu();
  const [layer] = documentOf(8, 8, 1);
  // Straight (255, 0, 0, 128) over transparent stores (128, 0, 0, 128).
  engine.drawTexture(layer, dataTexture(Uint8Array.from([255, 0, 0, 128]), 1, 1), 2, 2, 2, 2);
  let px = c.readPixels(layer.target);
  assert.near(at(px, 8, 8, 3, 3), [128, 0, 0, 128], 1);
  assert.deepEqual(at(px, 8, 8, 1, 1), [0, 0, 0, 0]);

  // HDR: linear 0.5 at exposure 1 → about 188; above 1 → 255; negative → 0.
  const hdr = dataTexture(Float32Array.from([0.5, 2, -1, 1, 0.5, 0.5, 0.5, 0.5]), 2, 1, THREE.FloatType);
  const [h] = documentOf(2, 1, 1);
  engine.drawHDRTexture(h, hdr, 0, 0, 2, 1);
  px = c.readPixels(h.target);
  assert.near(Array.from(px.subarray(0, 4)), [188, 255, 0, 255], 1);
  assert.near(Array.from(px.subarray(4, 8)), [lin2srgb(0.5) * 0.5 * 255, lin2srgb(0.5) * 0.5 * 255, lin2srgb(0.5) * 0.5 * 255, 128], 1);
  engine.drawHDRTexture(h, hdr, 0, 0, 2, 1, 0);
  assert.deepEqual(Array.from(c.readPixels(h.target).subarray(0, 4)), [0, 0, 0, 255], 'exposure 0 draws opaque black');

  // Erase by texture: alpha 1 clears, alpha 0.5 halves all four channels.
  const [e] = documentOf(4, 1, 1);
  c.writePixels(e.target, Uint8Array.from([200, 100, 50, 250, 200, 100, 50, 250, 200, 100, 50, 250, 200, 100, 50, 250]));
  engine.eraseByTexture(e, dataTexture(Uint8Array.from([0, 0, 0, 255, 9, 9, 9, 128]), 2, 1), 0, 0, 2, 1);
  px = c.readPixels(e.target);
  assert.deepEqual(Array.from(px.subarray(0, 4)), [0, 0, 0, 0]);
  assert.near(Array.from(px.subarray(4, 8)), [100, 50, 25, 125], 1);
  assert.deepEqual(Array.from(px.subarray(8, 12)), [200, 100, 50, 250], 'outside the rectangle');

  // blitInto replaces the rectangle; the texture's first row lands at the rectangle's bottom.
  const target = c.makeTarget(6, 6);
  c.clearTarget(target, 0, 1, 0, 1);
  const src = new Uint8Array(2 * 3 * 4);
  for (let i = 0; i < 6; i++) src.set([i * 40, 0, 0, i === 5 ? 0 : 255], i * 4); // row 0 = bottom row
  const srcTex = dataTexture(src, 2, 3);
  engine.blitInto(target, srcTex, 1, 2, 2, 3);
  px = c.readPixels(target);
  assert.deepEqual(at(px, 6, 6, 1, 4), [0, 0, 0, 255], 'texture row 0 at the rectangle bottom');
  assert.deepEqual(at(px, 6, 6, 2, 2), [200, 0, 0, 0], 'top row, copied as it is');
  assert.deepEqual(at(px, 6, 6, 0, 2), [0, 255, 0, 255], 'outside untouched');
  assert.deepEqual(at(px, 6, 6, 1, 5), [0, 255, 0, 255], 'below untouched');
  target.dispose();
  srcTex.dispose();
  hdr.dispose();
});

test('the paper texture: 256 × 256 repeat-wrapped grey from the native core, clear errors without it', () => {
  const { engine } = gpu();
  const t = engine.paperTexture;
  assert.deepEqual([t.image.width, t.image.height, engine.paperSize], [256, 256, 256]);
  assert.equal(t.wrapS, THREE.RepeatWrapping);
  assert.equal(t.wrapT, THREE.RepeatWrapping);
  assert.equal(t.minFilter, THREE.LinearFilter);
  assert.equal(t.generateMipmaps, false);
  const bytes = t.image.data;
  assert.equal(bytes.length, 262144);
  assert.ok(bytes[0] === bytes[1] && bytes[1] === bytes[2] && bytes[3] === 255);

  const failing = () => { throw new Error('Native core request failed (404): Unknown core route'); };
  const err = assert.throws(() => loadPaperTexture(failing, 256), /^The paper texture could not be loaded from the native core: Native core request failed \(404\)/);
  assert.ok(err instanceof PaperTextureError);
  assert.throws(() => loadPaperTexture(() => new Uint8Array(10), 256), /expected 262144 bytes, got 10/);
  assert.throws(() => loadPaperTexture(() => bytes, NaN), /invalid paper size/);
  assert.throws(() => new BrushEngine(gpu().compositor, { loadPaper: () => loadPaperTexture(failing, 256) }),
    /^The paper texture could not be loaded/);
  assert.equal(paperErrorMessage(err), `${err.message}. Ossel Paint cannot start.`);
  assert.equal(paperErrorMessage(new Error('Native core request failed (403): Untrusted core origin')),
    'The paper texture could not be loaded from the native core: Native core request failed (403): Untrusted core origin. Ossel Paint cannot start.');
  const small = makePaperTexture(new Uint8Array(16), 2);
  assert.deepEqual([small.image.width, small.wrapT], [2, THREE.RepeatWrapping]);
  small.dispose();
});

// A layer made ready in idle frames (its preview a copy of it) takes strokes whose combines stay
// in their boxes; each stroke's buffer starts empty although only the last stroke's box is cleared,
// and wholly when other code drew into it.
test('strokes after the idle preparation combine their boxes only and start from an empty buffer', () => {
  const { compositor: c, engine } = gpu();
  const w = 120;
  const h = 60;
  const [layer] = documentOf(w, h, 1);
  const original = pixelsOf(w, h, (x, y) => [x, y * 2, 90, 255]);
  c.writePixels(layer.target, original);
  const half = brush({ size: 10, color: { r: 1, g: 0, b: 0, a: 0.5 } });
  let whole = 0;
  const pass = c.fullPass;
  c.fullPass = function (material, target, rect) {
    if (material === engine.combineMat && !rect) whole++;
    return pass.call(this, material, target, rect);
  };
  try {
    engine.prepareFor(layer);
    assert.equal(engine.prepareStep(layer), false, 'nothing left to prepare');
    stroke(engine, layer, [[15, 30], [25, 30]], half);
    const first = c.readPixels(layer.target);
    const cases = [
      ['a second stroke', () => {}],
      ['a stroke after other code drew into the buffer', () => {
        c.renderer.setRenderTarget(engine.strokeTarget);
        c.renderer.setClearColor(new THREE.Color(0, 0, 1), 1);
        c.renderer.clear(true, false, false);
        c.renderer.setClearColor(new THREE.Color(0, 0, 0), 0);
      }],
    ];
    cases.forEach(([what, before], k) => {
      before();
      const x = 60 + k * 30;
      stroke(engine, layer, [[x, 30], [x + 5, 30]], half);
      const now = c.readPixels(layer.target);
      assert.deepEqual(at(now, w, h, 20, 30), at(first, w, h, 20, 30), `${what}: the first stroke is not applied again`);
      assert.deepEqual(at(now, w, h, 100 - k * 60, 5), at(original, w, h, 100 - k * 60, 5), `${what}: away from the strokes, as it was`);
      assert.ok(at(now, w, h, x + 2, 30)[0] > at(original, w, h, x + 2, 30)[0] + 40, `${what}: its own paint is there`);
      assert.deepEqual(at(now, w, h, x + 2, 36), at(original, w, h, x + 2, 36), `${what}: inside its box, off the brush, as it was`);
    });
  } finally {
    c.fullPass = pass;
  }
  assert.equal(whole, 0, 'no combine over the whole layer');
});
