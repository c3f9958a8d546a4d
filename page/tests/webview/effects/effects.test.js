import { test, assert } from '../../harness.js';
import { effectById, effectCatalogue } from '../../../src/effects/catalogue.js';
import { referenceEffect } from './reference.js';
import { H, W, documentWith, effectDialog, knownPixels, nextFrame, slide } from './fixture.js';

const effect = (id) => effectById(id);
const labels = (app) => app.history.timeline().entries;

// Runs the effect into a fresh target and reads it back.
function runOnce(app, layer, id, params, selection = null) {
  const out = app.compositor.makeTarget(W, H);
  app.effects.run(layer, effect(id), params, out, selection);
  const px = app.compositor.readPixels(out);
  out.dispose();
  return px;
}

function assertNearReference(got, id, params, input, message) {
  const want = referenceEffect(id, params, input, W, H);
  for (let i = 0; i < got.length; i++) {
    if (Math.abs(got[i] - want[i]) > 1) {
      const p = i >> 2;
      assert.near(Array.from(got.subarray(p * 4, p * 4 + 4)), Array.from(want.subarray(p * 4, p * 4 + 4), Math.round), 1,
        `${message}: pixel ${p % W}, row ${(p / W) | 0} from the bottom`);
    }
  }
}

const CASES = [
  ['brightness-contrast', { uBrightness: 0.3, uContrast: 1.7 }],
  ['brightness-contrast', { uBrightness: -0.4, uContrast: 0.5 }],
  ['hue-saturation', { uHue: 90, uSaturation: 0.5, uValue: 1.2 }],
  ['hue-saturation', { uHue: -150, uSaturation: 1.8, uValue: 0.7 }],
  ['gaussian-blur', { uRadius: 8 }],
  ['gaussian-blur', { uRadius: 6 }],
  ['gaussian-blur', { uRadius: 0 }],
  ['pixelate', { uCell: 8 }],
  ['pixelate', { uCell: 3 }],
  ['invert', {}],
  ['grayscale', {}],
  ['sepia', {}],
];

test('effects: every effect on known pixels matches its formula within ±1', () => {
  const input = knownPixels();
  const { app, layer } = documentWith(input);
  for (const [id, params] of CASES) {
    assertNearReference(runOnce(app, layer, id, params), id, params, input, `${id} ${JSON.stringify(params)}`);
  }
  assert.deepEqual(app.compositor.readPixels(layer.target), input, 'the layer itself is untouched');
});

// Single pixels with the values a person can check by eye (straight in, premultiplied out).
const PIXELS = [
  ['brightness 1, contrast 1 → white, alpha kept', 'brightness-contrast', { uBrightness: 1, uContrast: 1 }, [40, 90, 10, 128], [128, 128, 128, 128]],
  ['contrast 0 → mid-grey', 'brightness-contrast', { uBrightness: 0, uContrast: 0 }, [200, 30, 90, 255], [128, 128, 128, 255]],
  ['hue shift 180: red → cyan', 'hue-saturation', { uHue: 180, uSaturation: 1, uValue: 1 }, [255, 0, 0, 255], [0, 255, 255, 255]],
  ['saturation 0 → grey of the largest channel', 'hue-saturation', { uHue: 0, uSaturation: 0, uValue: 1 }, [200, 50, 100, 255], [200, 200, 200, 255]],
  ['black and white: green → 182', 'grayscale', {}, [0, 255, 0, 255], [182, 182, 182, 255]],
  ['sepia: white → (255, 255, 239)', 'sepia', {}, [255, 255, 255, 255], [255, 255, 239, 255]],
  ['invert of half-transparent red', 'invert', {}, [255, 0, 0, 128], [0, 128, 128, 128]],
  ...['brightness-contrast', 'hue-saturation', 'invert', 'grayscale', 'sepia'].map((id) =>
    [`${id} keeps a clear pixel clear`, id, { uBrightness: 1, uContrast: 2, uHue: 90, uSaturation: 2, uValue: 2 }, [0, 0, 0, 0], [0, 0, 0, 0]]),
];

test('effects: the adjustments on single pixels', () => {
  for (const [name, id, params, [r, g, b, a], want] of PIXELS) {
    const k = a / 255;
    const px = new Uint8Array(W * H * 4);
    for (let i = 0; i < W * H; i++) px.set([Math.round(r * k), Math.round(g * k), Math.round(b * k), a], i * 4);
    const { app, layer } = documentWith(px);
    assert.near(Array.from(runOnce(app, layer, id, params).subarray(0, 4)), want, 1, name);
  }
});

test('effects: the blur softens an opaque square on transparency without a dark fringe', () => {
  const px = new Uint8Array(W * H * 4);
  for (let y = 6; y < 14; y++) for (let x = 8; x < 16; x++) px.set([255, 255, 255, 255], (y * W + x) * 4);
  const { app, layer } = documentWith(px);
  const out = runOnce(app, layer, 'gaussian-blur', { uRadius: 8 });
  let soft = 0;
  for (let i = 0; i < out.length; i += 4) {
    if (out[i + 3] > 0 && out[i + 3] < 255) soft++;
    assert.ok(Math.abs(out[i] - out[i + 3]) <= 1, `premultiplied white stays white at ${i / 4}: ${out.subarray(i, i + 4)}`);
  }
  assert.ok(soft > 40, `soft alpha edges (${soft} partly covered pixels)`);
});

test('effects: pixelate cells are anchored at the bottom-left corner', () => {
  // 24 × 20 with cells of 8: the top row of cells is 4 pixels high.
  const px = knownPixels();
  const { app, layer } = documentWith(px);
  const out = runOnce(app, layer, 'pixelate', { uCell: 8 });
  const at = (x, row) => Array.from(out.subarray((row * W + x) * 4, (row * W + x) * 4 + 4));
  for (const [x0, row0, hgt] of [[0, 0, 8], [8, 8, 8], [16, 16, 4]]) {
    for (let row = row0; row < row0 + hgt; row++) {
      for (let x = x0; x < x0 + 8; x++) assert.deepEqual(at(x, row), at(x0, row0), `cell at ${x0}, ${row0}`);
    }
  }
  assert.notEqual(at(0, 15).join(), at(0, 16).join(), 'a cell edge 16 rows from the bottom');
});

// Worked by hand, not from the shader: at radius 4 the taps fall on pixel centres one pixel
// apart, so a 1-pixel opaque white line spreads as the kernel's weights times 255 across it, and
// along it the weights sum to 1.
test('effects: a 1-pixel line blurred at radius 4 takes the kernel weights', () => {
  const across = [4, 14, 31, 50, 58, 50, 31, 14, 4]; // 0.016216, 0.054054, 0.121622, 0.194595, 0.227027 × 255
  for (const vertical of [true, false]) {
    const px = new Uint8Array(W * H * 4);
    const line = vertical ? 11 : 9;
    for (let row = 0; row < H; row++) for (let x = 0; x < W; x++) {
      if ((vertical ? x : row) === line) px.set([255, 255, 255, 255], (row * W + x) * 4);
    }
    const { app, layer } = documentWith(px);
    const out = runOnce(app, layer, 'gaussian-blur', { uRadius: 4 });
    const at = (x, row) => Array.from(out.subarray((row * W + x) * 4, (row * W + x) * 4 + 4));
    for (let d = -6; d <= 6; d++) {
      const v = Math.abs(d) <= 4 ? across[d + 4] : 0;
      const [x, row] = vertical ? [line + d, 10] : [12, line + d];
      assert.near(at(x, row), [v, v, v, v], 1, `${vertical ? 'vertical' : 'horizontal'} line, ${d} px off it`);
    }
  }
});

// A cell of 4 samples the point between its four middle pixels: their average fills the cell.
test('effects: a 4 × 4 pixelate cell takes the average of its four middle pixels', () => {
  const px = new Uint8Array(W * H * 4);
  const middle = { '1,1': [0, 40, 200], '2,1': [40, 80, 100], '1,2': [80, 120, 0], '2,2': [120, 160, 20] };
  for (let row = 0; row < 4; row++) for (let x = 0; x < 4; x++) {
    px.set([...(middle[`${x},${row}`] ?? [255, 0, 255]), 255], ((row + 4) * W + x + 8) * 4);
  }
  const { app, layer } = documentWith(px);
  const out = runOnce(app, layer, 'pixelate', { uCell: 4 });
  for (let row = 4; row < 8; row++) for (let x = 8; x < 12; x++) {
    assert.near(Array.from(out.subarray((row * W + x) * 4, (row * W + x) * 4 + 4)), [60, 100, 80, 255], 1, `pixel ${x}, row ${row}`);
  }
  assert.deepEqual(Array.from(out.subarray(((4 * W) + 12) * 4, ((4 * W) + 12) * 4 + 4)), [0, 0, 0, 0], 'the next cell is clear');
});

// Selections as the selection tools store them: a rectangle, and a masked shape inside a box.
function ringSelection() {
  const x = 3;
  const y = 2;
  const w = 15;
  const h = 13;
  const mask = new Uint8Array(w * h);
  for (let r = 0; r < h; r++) for (let c = 0; c < w; c++) mask[r * w + c] = (c - 7) ** 2 + (r - 6) ** 2 <= 36 && (c + r) % 5 !== 0 ? 1 : 0;
  return { x, y, w, h, mask };
}

function selected(sel, x, docY) {
  const c = x - sel.x;
  const r = docY - sel.y;
  if (c < 0 || r < 0 || c >= sel.w || r >= sel.h) return false;
  return !sel.mask || sel.mask[r * sel.w + c] === 1;
}

test('effects: with a selection the outside is bit-identical and the inside is the whole-layer result', () => {
  const input = knownPixels();
  const { app, layer } = documentWith(input);
  const selections = [{ x: 5, y: 4, w: 10, h: 7, mask: null }, ringSelection()];
  for (const [id, params] of CASES) {
    const whole = runOnce(app, layer, id, params);
    for (const sel of selections) {
      // No help from what an earlier run left in the scratch targets.
      for (const t of [app.effects.temp, app.effects.temp2]) if (t) app.compositor.clearTarget(t);
      const out = runOnce(app, layer, id, params, sel);
      let inside = 0;
      for (let docY = 0; docY < H; docY++) {
        for (let x = 0; x < W; x++) {
          const i = ((H - 1 - docY) * W + x) * 4;
          const isIn = selected(sel, x, docY);
          if (isIn) inside++;
          const want = isIn ? whole : input;
          for (let k = 0; k < 4; k++) {
            if (out[i + k] !== want[i + k]) {
              assert.deepEqual(Array.from(out.subarray(i, i + 4)), Array.from(want.subarray(i, i + 4)),
                `${id} with ${sel.mask ? 'a mask' : 'a rectangle'}, ${isIn ? 'inside' : 'outside'} at ${x}, ${docY}`);
            }
          }
        }
      }
      assert.ok(inside > 20, 'the selection covers pixels');
    }
  }
  app.effects.releaseMask();
});

test('effects: previews always start from the layer, never from the last preview', () => {
  const input = knownPixels();
  const { app, layer } = documentWith(input);
  const blur = effect('gaussian-blur');
  for (const sel of [null, ringSelection()]) {
    for (const r of [8, 8, 3]) app.effects.preview(layer, blur, { uRadius: r }, sel);
    app.effects.preview(layer, blur, { uRadius: 5 });
    assert.equal(layer.previewTexture, layer.previewTarget.texture);
    assertNearReference(app.compositor.readPixels(layer.previewTarget), 'gaussian-blur', { uRadius: 5 }, input, 'last preview');
  }
  assert.deepEqual(app.compositor.readPixels(layer.target), input);
  layer.cancelPreview();
});

test('effects: bad runs fail with a clear error and change nothing', () => {
  const input = knownPixels();
  const { app, layer } = documentWith(input);
  assert.throws(() => app.effects.run(layer, effect('gaussian-blur'), { uRadius: 'wide' }, layer.ensurePreviewTarget()),
    'Effect parameter uRadius must be a finite number');
  assert.throws(() => app.effects.run(layer, effect('invert'), {}, layer.target), 'An effect cannot render into the layer it reads');
  assert.throws(() => app.effects.run(layer, effect('invert'), {}, layer.ensurePreviewTarget(), { x: 1, y: 1, w: 4, h: 3, mask: new Uint8Array(11) }),
    'Selection mask of 11 bytes does not fit 4 × 3');
  assert.deepEqual(app.compositor.readPixels(layer.target), input);
});

// ---- the dialog ----

function openDialog(app, id) {
  const d = effectDialog(app);
  d.open(effect(id));
  return d;
}

test('effect dialog: title, one slider per parameter with its range and letter, first preview at the defaults', () => {
  const input = knownPixels();
  const { app, layer } = documentWith(input);
  const d = openDialog(app, 'brightness-contrast');
  try {
    assert.ok(d.dialog.open && d.dialog.matches(':modal'), 'shown modally');
    assert.equal(d.title.textContent, 'Brightness / Contrast');
    const rows = [...d.paramsBox.querySelectorAll('label')].map((l) => {
      const s = l.querySelector('input');
      return [l.querySelector('.effect-caption').textContent, s.type, s.min, s.max, s.step, s.value, l.querySelector('output').textContent,
        l.dataset.mnemonic, s.getAttribute('aria-keyshortcuts'), l.querySelector('u')?.textContent];
    });
    assert.deepEqual(rows, [
      ['Brightness', 'range', '-1', '1', '0.01', '0', '0', 'b', 'Alt+B', 'B'],
      ['Contrast', 'range', '0', '3', '0.01', '1', '1', 'o', 'Alt+O', 'o'],
    ]);
    assert.equal(layer.previewTexture, layer.previewTarget.texture, 'the preview shows');
    assert.deepEqual(app.compositor.readPixels(layer.previewTarget), input, 'the defaults change nothing');
  } finally {
    d.cancel();
  }
  d.open(effect('pixelate'));
  assert.deepEqual([...d.paramsBox.querySelectorAll('label')].map((l) => l.dataset.mnemonic), ['e'], 'Cell size takes e');
  d.cancel();
});

test('effect dialog: Apply records one entry and keeps the slider values; a selection shows in title and label', async () => {
  const input = knownPixels();
  const { app, layer } = documentWith(input);
  const d = openDialog(app, 'brightness-contrast');
  slide('uBrightness', 0.25);
  slide('uContrast', 1.5);
  d.apply();
  assert.ok(!d.dialog.open && d.effect === null, 'closed and idle');
  assert.deepEqual(labels(app), ['Brightness / Contrast…']);
  assert.equal(layer.previewTexture, null);
  assertNearReference(app.compositor.readPixels(layer.target), 'brightness-contrast', { uBrightness: 0.25, uContrast: 1.5 }, input, 'applied');
  assert.ok(app.history.undo());
  assert.deepEqual(app.compositor.readPixels(layer.target), input, 'undo gives the pixels back');

  const sel = { x: 2, y: 3, w: 8, h: 6, mask: null };
  app.setSelection(sel);
  d.open(effect('gaussian-blur'));
  assert.equal(d.title.textContent, 'Gaussian Blur (selection)');
  slide('uRadius', 4);
  d.apply();
  assert.deepEqual(labels(app), ['Gaussian Blur… (selection)']);
  const out = app.compositor.readPixels(layer.target);
  for (let docY = 0; docY < H; docY++) {
    for (let x = 0; x < W; x++) {
      if (selected(sel, x, docY)) continue;
      const i = ((H - 1 - docY) * W + x) * 4;
      assert.deepEqual(Array.from(out.subarray(i, i + 4)), Array.from(input.subarray(i, i + 4)), `outside at ${x}, ${docY}`);
    }
  }
  app.setSelection(null);
});

test('effect dialog: Cancel, Escape and any other close leave pixels and history untouched', async () => {
  const input = knownPixels();
  const ways = {
    'Cancel button': (d) => d.dialog.querySelector('#effect-cancel').click(),
    Escape: (d) => {
      const event = new Event('cancel', { cancelable: true });
      d.dialog.dispatchEvent(event);
      assert.ok(event.defaultPrevented, 'the default closing is prevented');
    },
    'closed from outside': (d) => d.dialog.close(),
  };
  for (const [way, close] of Object.entries(ways)) {
    const { app, layer } = documentWith(input);
    const d = openDialog(app, 'gaussian-blur');
    slide('uRadius', 20);
    d.preview();
    const closed = new Promise((resolve) => d.dialog.addEventListener('close', resolve, { once: true }));
    close(d);
    await closed;
    assert.equal(layer.previewTexture, null, `${way}: no preview left over`);
    assert.ok(!d.dialog.open && d.effect === null, `${way}: closed`);
    assert.deepEqual(labels(app), [], `${way}: history untouched`);
    assert.deepEqual(app.compositor.readPixels(layer.target), input, `${way}: pixels untouched`);
  }
});

test('effect dialog: effects without parameters apply at once, with the selection in label and status', () => {
  const input = knownPixels();
  const { app, layer } = documentWith(input);
  const d = effectDialog(app);
  d.open(effect('invert'));
  assert.ok(!d.dialog.open, 'no dialog');
  assert.deepEqual(labels(app), ['Invert colours']);
  assert.equal(document.getElementById('status-msg').textContent, 'Effect applied');
  const sel = ringSelection();
  app.setSelection(sel);
  d.open(effect('sepia'));
  app.setSelection(null);
  assert.deepEqual(labels(app), ['Invert colours', 'Sepia (selection)']);
  assert.equal(document.getElementById('status-msg').textContent, 'Effect applied inside the selection');
  const inverted = referenceEffect('invert', {}, input, W, H);
  const out = app.compositor.readPixels(layer.target);
  for (let i = 0; i < W * H; i++) {
    const x = i % W;
    const docY = H - 1 - ((i / W) | 0);
    if (!selected(sel, x, docY)) assert.near(Array.from(out.subarray(i * 4, i * 4 + 4)), Array.from(inverted.subarray(i * 4, i * 4 + 4)), 1, `inverted outside at ${x}, ${docY}`);
  }
});

test('effect dialog: slider events of one frame share one preview; Apply takes the last value', async () => {
  const input = knownPixels();
  const { app, layer } = documentWith(input);
  const d = openDialog(app, 'gaussian-blur');
  await nextFrame();
  const before = d.previews;
  for (let r = 1; r <= 30; r++) slide('uRadius', r);
  await nextFrame();
  assert.equal(d.previews - before, 1, 'one preview for 30 slider events');
  slide('uRadius', 12);
  d.apply();
  assert.equal(d.previews - before, 1, 'Apply runs the effect itself, in place of the pending preview');
  assertNearReference(app.compositor.readPixels(layer.target), 'gaussian-blur', { uRadius: 12 }, input, 'applied at the last value');
  await nextFrame();
  assert.equal(d.previews - before, 1, 'no preview after Apply');
});

test('effect dialog: a second run compiles no new programs and Apply reads back only the history snapshot', () => {
  const input = knownPixels();
  const { app } = documentWith(input);
  const renderer = app.compositor.renderer;
  const d = effectDialog(app);
  const reads = { n: 0 };
  const original = renderer.readRenderTargetPixels;
  renderer.readRenderTargetPixels = function count(...args) {
    reads.n++;
    return original.apply(this, args);
  };
  try {
    for (const e of effectCatalogue) {
      app.setSelection(ringSelection());
      d.open(e);
      if (d.effect) d.apply();
      app.setSelection(null);
      d.open(e);
      if (d.effect) d.apply();
    }
    app.renderNow();
    const programs = renderer.info.programs.length;
    const materials = effectCatalogue.map((e) => app.effects.materials.get(e.id));
    assert.ok(materials.every(Boolean), 'one material per effect');
    reads.n = 0;
    app.history.push(app.activeLayer(), 'snapshot alone');
    const snapshotReads = reads.n;
    for (const e of effectCatalogue) {
      for (const sel of [ringSelection(), null]) {
        app.setSelection(sel);
        reads.n = 0;
        d.open(e);
        if (d.effect) d.apply();
        assert.equal(reads.n, snapshotReads, `${e.id}: readbacks besides the snapshot`);
      }
    }
    app.setSelection(null);
    app.renderNow();
    assert.equal(renderer.info.programs.length, programs, 'programs compiled on the second run');
    assert.deepEqual(effectCatalogue.map((e) => app.effects.materials.get(e.id)), materials, 'materials kept');
  } finally {
    renderer.readRenderTargetPixels = original;
  }
});

test('effect dialog: a dialog opened again right after Apply stays open; one mask serves all its previews', async () => {
  const { app, layer } = documentWith(knownPixels());
  const d = openDialog(app, 'pixelate');
  const closed = new Promise((resolve) => d.dialog.addEventListener('close', resolve, { once: true }));
  d.apply();
  app.setSelection(ringSelection());
  const builds = app.effects.masks.builds;
  d.open(effect('hue-saturation'));
  await closed;
  assert.ok(d.dialog.open && d.effect === effect('hue-saturation'), 'the late close event of the first dialog cancels nothing');
  for (let i = 0; i < 3; i++) {
    slide('uHue', 40 * i);
    await nextFrame();
  }
  assert.equal(app.effects.masks.builds - builds, 1, 'mask textures built for four previews');
  d.cancel();
  assert.equal(app.effects.masks.texture, null, 'the mask goes with the dialog');
  assert.equal(layer.previewTexture, null);
  app.setSelection(null);
});
