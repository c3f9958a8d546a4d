import { test, assert } from '../../harness.js';
import { blendModeNames } from '../../../src/engine/blend-modes.js';
import { SPARE_TARGETS } from '../../../src/engine/compositor.js';
import { gpu, documentOf, premul, pixelsOf, at, readCanvas } from './gpu.js';
import { blendPixel } from './reference.js';

const LEVELS = [0, 64, 128, 191, 255];
const SOURCE_LEVELS = [0, 51, 127, 204, 255];
const BACKDROP_ALPHAS = [255, 128, 0]; // opaque, translucent, none
const SOURCE_ALPHAS = [255, 153];

// Row v = backdrop alpha × source alpha; column = 25 combinations of backdrop and source levels.
function blendFixture() {
  const w = LEVELS.length * SOURCE_LEVELS.length;
  const h = BACKDROP_ALPHAS.length * SOURCE_ALPHAS.length;
  const level = (list, i, k) => list[(i + k) % list.length];
  const backdrop = pixelsOf(w, h, (x, y) => {
    const i = Math.floor(x / SOURCE_LEVELS.length);
    const a = BACKDROP_ALPHAS[Math.floor(y / SOURCE_ALPHAS.length)];
    return premul(level(LEVELS, i, 0), level(LEVELS, i, 1), level(LEVELS, i, 3), a);
  });
  const source = pixelsOf(w, h, (x, y) => {
    const j = x % SOURCE_LEVELS.length;
    const a = SOURCE_ALPHAS[y % SOURCE_ALPHAS.length];
    return premul(level(SOURCE_LEVELS, j, 0), level(SOURCE_LEVELS, j, 2), level(SOURCE_LEVELS, j, 4), a);
  });
  return { w, h, backdrop, source };
}

test('blendModeNames lists the twelve modes in index order', () => {
  assert.deepEqual(Array.from(blendModeNames), ['Normal', 'Multiply', 'Screen', 'Overlay', 'Darken', 'Lighten',
    'Difference', 'Additive', 'Color Burn', 'Color Dodge', 'Exclusion', 'Negation']);
});

test('every blend mode matches the reference formula over opaque, translucent and empty backdrops', () => {
  const { compositor: c } = gpu();
  const { w, h, backdrop, source } = blendFixture();
  const [bottom, top] = documentOf(w, h, 2);
  c.writePixels(bottom.target, backdrop);
  c.writePixels(top.target, source);
  top.visible = false;
  const dst = c.readPixels(c.composite([bottom, top], { background: 'none' }));
  top.visible = true;
  for (let mode = 0; mode < 13; mode++) {
    for (const opacity of [1, 0.6]) {
      top.blendMode = mode;
      top.opacity = opacity;
      const out = c.readPixels(c.composite([bottom, top], { background: 'none' }));
      for (let i = 0; i < w * h * 4; i += 4) {
        const want = blendPixel(Array.from(dst.subarray(i, i + 4)), Array.from(source.subarray(i, i + 4)), opacity, mode);
        assert.near(Array.from(out.subarray(i, i + 4)), want, 1,
          `mode ${mode} (${blendModeNames[mode] || 'unknown: Normal'}) opacity ${opacity} pixel ${i / 4}`);
      }
    }
  }
});

// Worked by hand from each mode's formula, independent of the shader and of the reference code:
// grey pixels, backdrop b and source s in fifths (bytes 51 apart), both opaque, so the output
// is B(b, s) × 255. Each mode gets pairs that take its branches and clamps.
const HAND_WORKED = {
  Normal: [[0.2, 0.6, 153], [0.8, 0, 0]],
  Multiply: [[0.2, 0.6, 30.6], [0.8, 0.4, 81.6], [1, 0.6, 153]], // b·s
  Screen: [[0.2, 0.6, 173.4], [0.8, 0.4, 224.4], [0, 0.6, 153]], // 1 − 0.8·0.4 = 0.68; 1 − 0.2·0.6 = 0.88
  Overlay: [
    [0.2, 0.6, 61.2], // b < 0.5 with s above it: 2·0.2·0.6 = 0.24 (a test of s instead would give 0.36)
    [0.4, 0.8, 163.2], // 2·0.4·0.8 = 0.64
    [0.8, 0.4, 193.8], // b ≥ 0.5: 1 − 2·0.2·0.6 = 0.76
    [0.6, 0.2, 91.8], // 1 − 2·0.4·0.8 = 0.36
  ],
  Darken: [[0.2, 0.6, 51], [0.8, 0.4, 102]],
  Lighten: [[0.2, 0.6, 153], [0.8, 0.4, 204]],
  Difference: [[0.2, 0.6, 102], [0.8, 0.4, 102], [1, 0.2, 204]],
  Additive: [[0.2, 0.6, 204], [0.8, 0.4, 255], [0, 0, 0]], // 1.2 clamps to 1
  'Color Burn': [
    [0.8, 0.4, 127.5], // 1 − 0.2/0.4
    [0.8, 0.8, 191.25], // 1 − 0.2/0.8
    [0.2, 0.6, 0], // 1 − min(1, 0.8/0.6)
    [1, 0, 255], // (1 − 1)/0.0001 = 0
  ],
  'Color Dodge': [
    [0.2, 0.6, 127.5], // 0.2/0.4
    [0.6, 0.2, 191.25], // 0.6/0.8
    [0.8, 0.4, 255], // min(1, 0.8/0.6)
    [0, 1, 0], // 0/0.0001
  ],
  Exclusion: [[0.2, 0.6, 142.8], [0.8, 0.8, 81.6], [1, 0.2, 204]], // 0.8 − 0.24; 1.6 − 1.28; 1.2 − 0.4
  Negation: [[0.2, 0.6, 204], [0.8, 0.8, 102], [0, 0, 0], [1, 0, 255]], // 1 − |1 − b − s|
};

test('every blend mode gives the hand-worked values of its formula', () => {
  const { compositor: c } = gpu();
  const names = Object.keys(HAND_WORKED);
  assert.deepEqual(names, Array.from(blendModeNames), 'one table per mode, in index order');
  const grey = (v) => { const b = Math.round(v * 255); return [b, b, b, 255]; };
  for (const [mode, name] of names.entries()) {
    const pairs = HAND_WORKED[name];
    const [bottom, top] = documentOf(pairs.length, 1, 2);
    c.writePixels(bottom.target, Uint8Array.from(pairs.flatMap(([b]) => grey(b))));
    c.writePixels(top.target, Uint8Array.from(pairs.flatMap(([, s]) => grey(s))));
    top.blendMode = mode;
    const out = c.readPixels(c.composite([bottom, top], { background: 'none' }));
    pairs.forEach(([b, s, want], x) => {
      assert.near(Array.from(out.subarray(x * 4, x * 4 + 4)), [want, want, want, 255], 1, `${name} of ${s} over ${b}`);
    });
  }
  // Translucent: a white backdrop at alpha 0.2 under a 0.6 grey at opacity 0.5. The blend
  // weighs in only where the backdrop is: Cs' = 0.6·0.8 + B·0.2, colour = Cs'·0.5 + 1·0.2·0.5.
  const [bottom, top] = documentOf(1, 1, 2);
  c.writePixels(bottom.target, Uint8Array.from([51, 51, 51, 51]));
  c.writePixels(top.target, Uint8Array.from(grey(0.6)));
  top.opacity = 0.5;
  for (const [mode, colour] of [[1, 102], [2, 112.2], [6, 96.9]]) { // B = 0.6, 1, 0.4
    top.blendMode = mode;
    const out = Array.from(c.readPixels(c.composite([bottom, top], { background: 'none' })));
    assert.near(out, [colour, colour, colour, 153], 1, `${blendModeNames[mode]} over a translucent backdrop`);
  }
});

test('hidden and opacity-0 layers change nothing, whatever their mode', () => {
  const { compositor: c } = gpu();
  const { w, h, backdrop, source } = blendFixture();
  const [bottom, top] = documentOf(w, h, 2);
  c.writePixels(bottom.target, backdrop);
  c.writePixels(top.target, source);
  const alone = c.readPixels(c.composite([bottom], { background: 'checker' }));
  for (let mode = 0; mode < 12; mode++) {
    top.blendMode = mode;
    top.visible = false;
    top.opacity = 1;
    assert.deepEqual(c.readPixels(c.composite([bottom, top], { background: 'checker' })), alone, `hidden, mode ${mode}`);
    top.visible = true;
    top.opacity = 0;
    assert.deepEqual(c.readPixels(c.composite([bottom, top], { background: 'checker' })), alone, `opacity 0, mode ${mode}`);
  }
});

test('a layer is skipped as blank only while it holds nothing, and the result is the same', () => {
  const { compositor: c, engine } = gpu();
  const { w, h, backdrop } = blendFixture();
  const [bottom, middle, top] = documentOf(w, h, 3);
  c.writePixels(bottom.target, backdrop);
  const layers = [bottom, middle, top];
  const passes = () => {
    let count = 0;
    const blend = c._blendPass;
    c._blendPass = function (...args) {
      count++;
      return blend.apply(this, args);
    };
    try {
      const shown = c.readPixels(c.composite(layers, { background: 'checker' }));
      return { count, shown };
    } finally {
      c._blendPass = blend;
    }
  };
  const alone = c.readPixels(c.composite([bottom], { background: 'checker' }));
  const red = { r: 1, g: 0, b: 0, a: 1 };
  const scissoredClear = (target, r, a) => {
    target.scissor.set(0, 0, 2, 2);
    target.scissorTest = true;
    c.clearTarget(target, r, 0, 0, a);
    target.scissorTest = false;
  };
  const cases = [
    ['two new layers', () => {}, 1, true],
    ['a painted middle layer', () => engine.fillRect(middle, 3, 1, 4, 2, red), 2, false],
    ['a transparent clear of part of it', () => scissoredClear(middle.target, 0, 0), 2, false],
    ['a whole clear', () => middle.clear(), 1, true],
    ['a transparent clear of part of a blank layer', () => scissoredClear(middle.target, 0, 0), 1, true],
    ['an opaque clear of part of it', () => scissoredClear(middle.target, 1, 1), 2, false],
    ['a whole clear again', () => middle.clear(), 1, true],
    ['pixels written, even transparent ones', () => c.writePixels(top.target, new Uint8Array(w * h * 4)), 2, true],
  ];
  for (const [what, change, count, same] of cases) {
    change();
    const r = passes();
    assert.equal(r.count, count, `${what}: blend passes`);
    if (same) assert.deepEqual(r.shown, alone, `${what}: pixels`);
    else assert.notEqual(r.shown.join(), alone.join(), `${what}: the paint shows`);
  }
});

test('backgrounds: checker cells anchored bottom-left, white and transparent', () => {
  const { compositor: c } = gpu();
  documentOf(1024, 700, 0);
  const px = c.readPixels(c.composite([], { background: 'checker' }));
  const grey = (x, glRow) => ((Math.floor(x / 8) + Math.floor(glRow / 8)) % 2 === 0 ? 89 : 115);
  for (let row = 0; row < 700; row++) {
    for (let x = 0; x < 1024; x++) {
      const i = (row * 1024 + x) * 4;
      const g = grey(x, row);
      if (Math.abs(px[i] - g) > 1 || px[i + 1] !== px[i] || px[i + 2] !== px[i] || px[i + 3] !== 255) {
        assert.ok(false, `checker at x ${x}, target row ${row}: ${Array.from(px.subarray(i, i + 4))}, expected grey ${g}`);
      }
    }
  }
  // 700 = 87·8 + 4: the top row of cells is 4 pixels tall, the bottom-left cell dark.
  assert.ok(at(px, 1024, 700, 0, 699)[0] < 100, 'bottom-left cell is the darker grey');
  assert.equal(at(px, 1024, 700, 0, 0)[0], at(px, 1024, 700, 0, 3)[0]);
  assert.notEqual(at(px, 1024, 700, 0, 3)[0], at(px, 1024, 700, 0, 4)[0]);

  documentOf(16, 8, 0);
  assert.ok(c.readPixels(c.composite([], { background: 'white' })).every((v) => v === 255));
  assert.ok(c.readPixels(c.composite([], { background: 'none' })).every((v) => v === 0));
});

// The flattening is premultiplied: laid over white, 50 % red is 255, 127, 127 (its colour plus the
// white it lets through), not the 191, 127, 127 of weighing its colour by its alpha twice.
test('a translucent flattening is laid over white, the checker and the screen as premultiplied colour', () => {
  const { compositor: c } = gpu();
  const w = 16;
  const h = 16;
  const [layer] = documentOf(w, h, 1);
  // Straight colours in bands of four columns: half red, a quarter of green, three quarters of a
  // blue, a faint white.
  const bands = [[255, 0, 0, 128], [0, 255, 0, 64], [40, 80, 255, 191], [255, 255, 255, 26]];
  const colourAt = (x) => premul(...bands[x >> 2]);
  c.writePixels(layer.target, pixelsOf(w, h, colourAt));
  const grey = (x, glRow) => ((Math.floor(x / 8) + Math.floor(glRow / 8)) % 2 === 0 ? 0.35 : 0.45) * 255;
  const over = (bg) => {
    const out = [];
    for (let row = 0; row < h; row++) {
      for (let x = 0; x < w; x++) {
        const p = colourAt(x);
        const under = bg === 'white' ? 255 : grey(x, row);
        for (let k = 0; k < 3; k++) out.push(p[k] + under * (1 - p[3] / 255));
        out.push(255);
      }
    }
    return out;
  };
  for (const bg of ['white', 'checker']) {
    assert.near(Array.from(c.readPixels(c.composite([layer], { background: bg }))), over(bg), 1, `over ${bg}`);
  }
  assert.near(at(c.readPixels(c.composite([layer], { background: 'white' })), w, h, 0, 0), [255, 127, 127, 255], 1, 'half red over white');
  c.compositeToScreen([layer], 1);
  assert.near(Array.from(readCanvas(c)), over('checker'), 1, 'the screen');
});

test('known blends: multiply grey over white, additive white, negation, half-opacity normal', () => {
  const { compositor: c } = gpu();
  const [bottom, top] = documentOf(1, 1, 2);
  const cases = [
    // backdrop, source, mode, opacity, expected
    [[255, 255, 255, 255], [128, 128, 128, 255], 1, 1, [128, 128, 128, 255]],
    [[10, 100, 200, 255], [255, 255, 255, 255], 7, 1, [255, 255, 255, 255]],
    [[0, 0, 0, 255], [0, 0, 0, 255], 11, 1, [0, 0, 0, 255]],
    [[0, 0, 0, 255], [255, 255, 255, 255], 11, 1, [255, 255, 255, 255]],
    [[255, 255, 255, 255], [200, 0, 100, 255], 0, 0.5, [228, 128, 178, 255]],
    [[0, 255, 128, 255], [0, 0, 0, 255], 8, 1, [0, 255, 0, 255]], // burn by 0: 0 unless the backdrop is 1
    [[0, 255, 128, 255], [255, 255, 255, 255], 9, 1, [0, 255, 255, 255]], // dodge by 1: 1 unless the backdrop is 0
  ];
  for (const [b, s, mode, opacity, want] of cases) {
    c.writePixels(bottom.target, Uint8Array.from(b));
    c.writePixels(top.target, Uint8Array.from(s));
    top.blendMode = mode;
    top.opacity = opacity;
    assert.near(Array.from(c.readPixels(c.composite([bottom, top], { background: 'none' }))), want, 1,
      `${blendModeNames[mode]} of ${s} over ${b}`);
  }
});

test('previewOffset shifts the layer right and down in document pixels', () => {
  const { compositor: c } = gpu();
  const [layer] = documentOf(32, 16, 1);
  const pattern = pixelsOf(32, 16, (x, y) => [x * 8, y * 16, 0, 255]);
  c.writePixels(layer.target, pattern);
  layer.previewOffset = { x: 10, y: 0 };
  let out = c.readPixels(c.composite([layer], { background: 'none', previews: true }));
  for (let y = 0; y < 16; y++) {
    for (let x = 0; x < 32; x++) {
      assert.deepEqual(at(out, 32, 16, x, y), x < 10 ? [0, 0, 0, 0] : at(pattern, 32, 16, x - 10, y), `(${x}, ${y})`);
    }
  }
  layer.previewOffset = { x: 0, y: 5 };
  out = c.readPixels(c.composite([layer], { background: 'none', previews: true }));
  assert.deepEqual(at(out, 32, 16, 3, 4), [0, 0, 0, 0]);
  assert.deepEqual(at(out, 32, 16, 3, 9), at(pattern, 32, 16, 3, 4));
});

// Readbacks are of the document as committed: a preview (an effect dialog's, a stroke, a drag) may
// yet be dropped, so saves, pictures, picks and the wand never see it. The screen still does.
test('composite, flatten and flatPixel leave previews and preview offsets out; previews: true shows them', () => {
  const { compositor: c } = gpu();
  const [bottom, top] = documentOf(24, 16, 2);
  c.writePixels(bottom.target, pixelsOf(24, 16, (x) => [x * 10, 0, 200, 255]));
  c.writePixels(top.target, pixelsOf(24, 16, (x, y) => (y < 8 ? [200, 0, 0, 255] : [0, 0, 0, 0])));
  const committed = c.readPixels(c.composite([bottom, top], { background: 'none' })).slice();
  const preview = top.ensurePreviewTarget();
  c.clearTarget(preview, 0, 1, 0, 1);
  top.previewTexture = preview.texture;
  bottom.previewOffset = { x: 5, y: 3 };
  const layers = [bottom, top];
  const shown = c.readPixels(c.composite(layers, { background: 'none', previews: true })).slice();
  assert.deepEqual(at(shown, 24, 16, 3, 12), [0, 255, 0, 255], 'the screen\'s flattening shows the preview');
  for (const background of ['none', 'white', 'checker']) {
    const reference = c.readPixels(c.composite(layers, { background, previews: false })).slice();
    top.previewTexture = null;
    const offset = bottom.previewOffset;
    bottom.previewOffset = { x: 0, y: 0 };
    assert.deepEqual(reference, c.readPixels(c.composite(layers, { background })), `composite over ${background}`);
    top.previewTexture = preview.texture;
    bottom.previewOffset = offset;
  }
  assert.deepEqual(c.readPixels(c.composite(layers, { background: 'none' })), committed, 'composite');
  assert.deepEqual(c.readPixels(c.flatten(layers)), committed, 'flatten');
  const px = new Uint8Array(4);
  for (const [x, y] of [[3, 12], [0, 0], [23, 15], [12, 7]]) {
    c.flatPixel(layers, x, y, px);
    assert.deepEqual(Array.from(px), at(committed, 24, 16, x, y), `flatPixel (${x}, ${y})`);
  }
  // The kept flattening follows the committed pixels, not the preview's.
  c.writePixels(top.target, pixelsOf(24, 16, () => [0, 0, 90, 255]));
  assert.deepEqual(at(c.readPixels(c.flatten(layers)), 24, 16, 3, 12), [0, 0, 90, 255], 'flatten after a commit-side write');
  top.cancelPreview();
  bottom.cancelPreview();
});

test('writePixels then readPixels returns the bytes exactly; a wrong length is refused', () => {
  const { compositor: c } = gpu();
  const [layer] = documentOf(37, 23, 1);
  const bytes = new Uint8Array(37 * 23 * 4);
  let seed = 12345;
  for (let i = 0; i < bytes.length; i++) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    bytes[i] = seed >>> 24;
  }
  c.writePixels(layer.target, bytes);
  assert.deepEqual(c.readPixels(layer.target), bytes);
  // Clamped arrays (readRegionStraight's type) are taken as well.
  c.writePixels(layer.target, new Uint8ClampedArray(bytes.buffer));
  assert.deepEqual(c.readPixels(layer.target), bytes);
  for (const bad of [new Uint8Array(bytes.length - 4), new Uint8Array(bytes.length + 1), new Uint8Array(0)]) {
    assert.throws(() => c.writePixels(layer.target, bad), /does not fit a 37 × 23 target/);
  }
  assert.throws(() => c.writePixels(layer.target, null), /does not fit/);
  assert.deepEqual(c.readPixels(layer.target), bytes, 'a refused write leaves the target as it was');
});

test('readRegionStraight: top row first, halves to even, zeros outside', () => {
  const { compositor: c } = gpu();
  const [layer] = documentOf(4, 3, 1);
  // Document rows (top first): row 0 holds the rounding cases, row 2 marks the bottom.
  const rows = [
    [[1, 0, 0, 2], [1, 0, 0, 6], [64, 32, 0, 128], [200, 7, 0, 100]],
    [[0, 0, 0, 0], [9, 9, 9, 0], [255, 255, 255, 255], [3, 2, 1, 3]],
    [[10, 20, 30, 255], [0, 0, 0, 0], [0, 0, 0, 0], [40, 50, 60, 255]],
  ];
  c.writePixels(layer.target, pixelsOf(4, 3, (x, y) => rows[y][x]));
  const all = c.readRegionStraight(layer.target, 0, 0, 4, 3);
  assert.ok(all instanceof Uint8ClampedArray);
  const px = (x, y) => Array.from(all.subarray((y * 4 + x) * 4, (y * 4 + x) * 4 + 4));
  assert.deepEqual(px(0, 0), [128, 0, 0, 2], '127.5 goes to 128');
  assert.deepEqual(px(1, 0), [42, 0, 0, 6], '42.5 goes to 42');
  assert.deepEqual(px(2, 0), [128, 64, 0, 128]);
  assert.deepEqual(px(3, 0), [255, 18, 0, 100], 'a colour above its alpha gives 255');
  assert.deepEqual(px(0, 1), [0, 0, 0, 0]);
  assert.deepEqual(px(1, 1), [0, 0, 0, 0], 'alpha 0 gives zeros');
  assert.deepEqual(px(3, 1), [255, 170, 85, 3]);
  assert.deepEqual(px(0, 2), [10, 20, 30, 255], 'last output row is the document bottom');
  const part = c.readRegionStraight(layer.target, 2, 1, 2, 2);
  assert.deepEqual(Array.from(part), [255, 255, 255, 255, 255, 170, 85, 3, 0, 0, 0, 0, 40, 50, 60, 255]);
  for (const r of [[3, 0, 2, 1], [-1, 0, 1, 1], [0, 2, 1, 2]]) {
    const out = c.readRegionStraight(layer.target, ...r);
    assert.equal(out.length, r[2] * r[3] * 4);
    assert.ok(out.every((v) => v === 0), `outside ${r}`);
  }
});

test('makeTarget gives a cleared target; clearTarget premultiplies its colour', () => {
  const { compositor: c } = gpu();
  documentOf(3, 2, 0);
  const t = c.makeTarget(5, 4);
  assert.deepEqual([t.width, t.height], [5, 4]);
  assert.ok(c.readPixels(t).every((v) => v === 0));
  c.clearTarget(t, 1, 0.5, 0, 0.5);
  assert.near(Array.from(c.readPixels(t).subarray(0, 4)), [128, 64, 0, 128], 1);
  c.clearTarget(t);
  assert.ok(c.readPixels(t).every((v) => v === 0));
  t.dispose();
});

// Targets let go of are kept for the next ones of the document's size, a few at most, and come back
// cleared; a resize to another size frees them, one to the same size keeps the intermediates.
test('released targets of the document size come back cleared; others and extras are freed', () => {
  const { compositor: c } = gpu();
  documentOf(9, 7, 0);
  const freed = new Set();
  const made = () => {
    const t = c.makeTarget(9, 7);
    t.addEventListener('dispose', () => freed.add(t));
    c.clearTarget(t, 0.2, 0.4, 0.6, 1);
    return t;
  };
  const released = Array.from({ length: SPARE_TARGETS + 1 }, made);
  const odd = c.makeTarget(4, 4);
  odd.addEventListener('dispose', () => freed.add(odd));
  for (const t of [...released, odd]) c.releaseTarget(t);
  assert.ok(freed.has(odd), 'another size is freed');
  assert.ok(freed.has(released[SPARE_TARGETS]), 'so is one beyond the spares');
  const again = Array.from({ length: SPARE_TARGETS }, () => c.makeTarget(9, 7));
  assert.deepEqual(new Set(again), new Set(released.slice(0, SPARE_TARGETS)), 'the spares are taken again');
  for (const t of again) assert.ok(c.readPixels(t).every((v) => v === 0), 'cleared');
  const [layer] = documentOf(9, 7, 1);
  const { target } = layer;
  c.clearTarget(target, 1, 1, 1, 1);
  const ping = c.ping;
  c.resize(9, 7);
  assert.ok(c.ping === ping, 'a resize to the same size keeps the intermediates');
  layer.dispose();
  assert.equal(c.makeTarget(9, 7), target, "a disposed layer's target serves the next one");
  c.releaseTarget(target);
  target.addEventListener('dispose', () => freed.add(target));
  c.resize(10, 7);
  assert.ok(freed.has(target), 'a resize to another size frees the spares');
  assert.ok(c.ping !== ping, 'and makes new intermediates');
  for (const t of again) t.dispose();
});

// A one-pixel read scissors every pass to its pixel; it must give the whole flattening's bytes,
// exactly, over each background, through every mode, opacity, hidden and offset layer.
test('flatPixel equals the pixel of a whole composite on a mixed layer stack', () => {
  const { compositor: c } = gpu();
  const w = 23;
  const h = 17;
  const layers = documentOf(w, h, 6);
  layers.forEach((l, k) => {
    c.writePixels(l.target, pixelsOf(w, h, (x, y) => premul((x * 37 + k * 50) % 256, (y * 29 + k * 80) % 256,
      ((x + y) * 13 + k * 30) % 256, k === 0 ? 255 : (x * 11 + y * 7 + k * 40) % 256)));
    l.blendMode = (k * 5) % 12;
    l.opacity = [1, 0.7, 0.45, 1, 0.9, 0.3][k];
  });
  layers[3].visible = false;
  layers[4].previewOffset = { x: 3, y: -2 };
  const px = new Uint8Array(4);
  for (const background of ['none', 'white', 'checker']) {
    const whole = c.readPixels(c.composite(layers, { background })).slice();
    for (const [x, y] of [[0, 0], [w - 1, h - 1], [11, 8], [2, 15], [20, 3]]) {
      c.flatPixel(layers, x, y, px, { background });
      assert.deepEqual(Array.from(px), at(whole, w, h, x, y), `${background} (${x}, ${y})`);
    }
  }
});

// A layer blends with the layers below it only: the checkerboard and an export's white are laid
// under the finished flattening, so an opaque document looks the same over each and on screen.
test('every blend mode is flattened over transparency, then laid over the checker, white or the screen', () => {
  const { compositor: c } = gpu();
  const w = 32;
  const h = 24;
  const [background, band, wash] = documentOf(w, h, 3);
  // White Background with a red band; a translucent blue wash over part of it.
  c.writePixels(background.target, pixelsOf(w, h, (x) => (x >= 8 && x < 16 ? [255, 0, 0, 255] : [255, 255, 255, 255])));
  c.writePixels(band.target, pixelsOf(w, h, (x, y) => (y < 12 ? premul(0, 64, 255, 128) : [0, 0, 0, 0])));
  c.writePixels(wash.target, pixelsOf(w, h, (x, y) => (x >= 20 ? premul(200, 200, 0, 255) : [0, 0, 0, 0])));
  const layers = [background, band, wash];
  const grey = (x, glRow) => ((Math.floor(x / 8) + Math.floor(glRow / 8)) % 2 === 0 ? 0.35 : 0.45) * 255;
  const over = (flat, bg) => {
    const out = [];
    for (let i = 0; i < flat.length; i += 4) {
      const p = i / 4;
      const g = bg === 'white' ? 255 : grey(p % w, Math.floor(p / w));
      for (let k = 0; k < 3; k++) out.push(flat[i + k] + g * (1 - flat[i + 3] / 255));
      out.push(255);
    }
    return out;
  };
  try {
    for (let mode = 0; mode < 12; mode++) {
      for (const layer of layers) layer.blendMode = mode;
      const flat = Array.from(c.readPixels(c.composite(layers, { background: 'none' })));
      // Over nothing, the Background keeps its own colours whatever its mode.
      assert.deepEqual(at(c.readPixels(c.composite([background], { background: 'none' })), w, h, 10, 20), [255, 0, 0, 255], `mode ${mode}: red`);
      for (const bg of ['white', 'checker']) {
        assert.near(Array.from(c.readPixels(c.composite(layers, { background: bg }))), over(flat, bg), 1, `mode ${mode} over ${bg}`);
      }
      c.compositeToScreen(layers, 1);
      assert.deepEqual(readCanvas(c), c.readPixels(c.composite(layers, { background: 'checker' })), `mode ${mode}: the screen`);
    }
  } finally {
    for (const layer of layers) layer.blendMode = 0;
  }
});
