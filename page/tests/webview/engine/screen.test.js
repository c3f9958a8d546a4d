import { test, assert } from '../../harness.js';
import { gpu, documentOf, pixelsOf, readCanvas } from './gpu.js';

const brush = (over = {}) => ({ size: 16, hardness: 0.6, flow: 1, color: { r: 0.9, g: 0.3, b: 0.1, a: 1 }, erase: false, chalk: false, ...over });

// The canvas after compositeToScreen must equal a full composite over the checker, previews shown.
function expectFrame(c, layers, what, active = -1) {
  const more = c.compositeToScreen(layers, active);
  const shown = readCanvas(c);
  const full = c.readPixels(c.composite(layers, { background: 'checker', previews: true }));
  for (let i = 0; i < full.length; i += 4) {
    if (shown[i] !== full[i] || shown[i + 1] !== full[i + 1] || shown[i + 2] !== full[i + 2]) {
      const p = i / 4;
      assert.ok(false, `${what}: pixel (${p % c.width}, target row ${Math.floor(p / c.width)}) shows ` +
        `${Array.from(shown.subarray(i, i + 3))}, a full composite gives ${Array.from(full.subarray(i, i + 3))}`);
    }
  }
  return more;
}

// Counts the blend passes of screen frames, not those of the composites they are checked against.
function countFramePasses(c) {
  const blend = c._blendPass;
  const show = c.compositeToScreen;
  let counting = false;
  const counter = {
    passes: 0,
    whole: 0, // of those, passes over the whole target
    restore() {
      c._blendPass = blend;
      c.compositeToScreen = show;
    },
  };
  c._blendPass = function (...args) {
    if (counting) {
      counter.passes++;
      if (!args[3]) counter.whole++;
    }
    return blend.apply(this, args);
  };
  c.compositeToScreen = function (...args) {
    counting = true;
    try {
      return show.apply(this, args);
    } finally {
      counting = false;
    }
  };
  return counter;
}

// Six translucent layers in six blend modes and opacities.
// Idle frames until one says nothing more is to do: the passes each took.
function idleFrames(frame, what, active) {
  const steps = [];
  for (let i = 0; i < 12; i++) {
    const f = frame(`${what}, idle frame ${i}`, active);
    steps.push(f.passes);
    if (!f.more) return steps;
  }
  assert.ok(false, `${what}: still not ready after 12 idle frames`);
  return steps;
}

function mixedLayers(c, w, h) {
  const layers = documentOf(w, h, 6);
  layers.forEach((l, k) => {
    c.writePixels(l.target, pixelsOf(w, h, (x, y) => {
      const a = (x * 7 + y * 3 + k * 50) % 256;
      return [Math.round(((x * 5 + k * 40) % 256) * a / 255), Math.round(((y * 9) % 256) * a / 255), Math.round((k * 60 % 256) * a / 255), a];
    }));
    l.blendMode = [0, 1, 3, 6, 9, 11][k];
    l.opacity = [1, 0.8, 1, 0.5, 1, 0.7][k];
  });
  return layers;
}

test('screen frames re-blend only what changed and match full composites', () => {
  const { compositor: c, engine } = gpu();
  const w = 96;
  const h = 64;
  const layers = mixedLayers(c, w, h);
  expectFrame(c, layers, 'first frame');
  expectFrame(c, layers, 'unchanged frame');

  // A stroke on layer 3: the first frame switches the layer to its preview.
  const L = layers[3];
  engine.beginStroke();
  engine.strokeSegment(10, 10, 10, 10, brush());
  engine.updateStrokePreview(L, false);
  expectFrame(c, layers, 'stroke start');
  const path = [[10, 10], [40, 20], [80, 50], [20, 55]];
  for (let i = 1; i < path.length; i++) {
    engine.strokeSegment(...path[i - 1], ...path[i], brush());
    engine.updateStrokePreview(L, false);
    expectFrame(c, layers, `segment ${i}`);
  }
  engine.endStroke(L, false);
  expectFrame(c, layers, 'commit');

  // A second stroke on the same layer starts from the committed one (preview swapped back).
  engine.beginStroke();
  engine.strokeSegment(60, 5, 60, 5, brush({ erase: true }));
  engine.updateStrokePreview(L, true);
  expectFrame(c, layers, 'second stroke start');
  engine.strokeSegment(60, 5, 90, 40, brush({ erase: true }));
  engine.endStroke(L, true);
  expectFrame(c, layers, 'second stroke commit');

  // A stroke that starts right after the layer's pixels were replaced (an undo), no frame between.
  c.writePixels(L.target, new Uint8Array(w * h * 4).fill(60));
  engine.beginStroke();
  engine.strokeSegment(30, 30, 50, 40, brush());
  engine.updateStrokePreview(L, false);
  expectFrame(c, layers, 'stroke after an undo');
  engine.endStroke(L, false);
  L.replaceTarget(c.makeTarget(w, h));
  engine.beginStroke();
  engine.strokeSegment(5, 5, 20, 20, brush());
  engine.updateStrokePreview(L, false);
  expectFrame(c, layers, 'stroke on a new target');
  engine.endStroke(L, false);
  expectFrame(c, layers, 'its commit');

  // Then a stroke on another layer, below: the cached flattening changes.
  engine.beginStroke();
  engine.strokeSegment(5, 30, 70, 30, brush({ size: 30 }));
  engine.updateStrokePreview(layers[1], false);
  expectFrame(c, layers, 'stroke on layer 1');
  layers[1].cancelPreview();
  expectFrame(c, layers, 'cancelled');

  // Edits of every other kind.
  engine.fillRect(layers[4], 30, 10, 20, 20, { r: 0, g: 0, b: 1, a: 0.5 });
  expectFrame(c, layers, 'fill on layer 4');
  layers[2].visible = false;
  expectFrame(c, layers, 'hidden layer 2');
  layers[2].visible = true;
  layers[5].opacity = 0.3;
  layers[0].blendMode = 2;
  expectFrame(c, layers, 'settings');
  layers[4].previewOffset = { x: 7, y: -3 };
  expectFrame(c, layers, 'offset');
  layers[4].cancelPreview();
  c.writePixels(layers[0].target, new Uint8Array(w * h * 4).fill(128));
  expectFrame(c, layers, 'writePixels on the bottom layer');
  const swapped = [layers[0], layers[2], layers[1], layers[3], layers[4], layers[5]];
  expectFrame(c, swapped, 'reordered');
  expectFrame(c, swapped.slice(0, 4), 'removed layers');
  c.renderer.setRenderTarget(layers[3].target);
  c.renderer.clear();
  expectFrame(c, swapped.slice(0, 4), 'a draw by other code');
});

// Strokes that take turns on two layers share one preview target between them: each stroke
// still changes its own layer only where it painted, and the screen follows.
test('strokes on alternating layers change each layer only where it was painted', () => {
  const { compositor: c, engine } = gpu();
  const w = 80;
  const h = 40;
  const layers = documentOf(w, h, 2);
  const [a, b] = layers;
  const original = [
    pixelsOf(w, h, (x, y) => [x * 3, 0, y * 5, 255]),
    pixelsOf(w, h, (x, y) => ((x + y) % 4 === 0 ? [0, 90, 0, 90] : [0, 0, 0, 0])),
  ];
  c.writePixels(a.target, original[0]);
  c.writePixels(b.target, original[1]);
  const stroke = (layer, x0, x1) => {
    engine.beginStroke();
    engine.strokeSegment(x0, 20, x1, 20, brush({ size: 8 }));
    engine.updateStrokePreview(layer, false);
    expectFrame(c, layers, `stroke from ${x0}`);
    engine.endStroke(layer, false);
    expectFrame(c, layers, `its commit, from ${x0}`);
  };
  // Whether a layer still holds its original bytes in columns [x0, x1).
  const untouched = (layer, k, x0, x1) => {
    const now = c.readPixels(layer.target);
    for (let y = 0; y < h; y++) {
      for (let x = x0; x < x1; x++) {
        const i = (y * w + x) * 4;
        for (let j = 0; j < 4; j++) if (now[i + j] !== original[k][i + j]) return false;
      }
    }
    return true;
  };
  stroke(a, 5, 15);
  stroke(b, 60, 70);
  assert.ok(untouched(b, 1, 0, 50), 'the stroke on b leaves its left half as it was');
  assert.ok(untouched(a, 0, 30, 80), 'and a keeps its right part');
  stroke(a, 35, 40);
  assert.ok(untouched(a, 0, 50, 80), 'a second stroke on a brings nothing of b along');
  assert.ok(untouched(b, 1, 0, 50));
  assert.ok(!untouched(a, 0, 0, 20), 'the first stroke on a is still there');
});

// The first segment right after the active layer changed, before the idle frames made the
// flattening below it: its frame flattens the stroke's box from the layers themselves (no whole
// pass), and the idle frames after it still bring the flattening up (by the layers between when
// painting moved up) or build it again from the bottom (when it moved down).
test('a stroke right after a switch of layer flattens its box from the layers, with no whole pass', () => {
  const { compositor: c, engine } = gpu();
  const w = 64;
  const h = 48;
  const layers = documentOf(w, h, 6);
  layers.forEach((l, k) => {
    c.writePixels(l.target, pixelsOf(w, h, (x, y) => {
      const a = (x * 5 + y * 7 + k * 40) % 256;
      return [Math.round(((x * 3 + k * 50) % 256) * a / 255), Math.round(((y * 11) % 256) * a / 255), Math.round((k * 70 % 256) * a / 255), a];
    }));
    l.blendMode = [0, 3, 1, 9, 6, 2][k];
  });
  expectFrame(c, layers, 'first frame', 1);
  const counter = countFramePasses(c);
  const frame = (what, active) => {
    counter.passes = 0;
    counter.whole = 0;
    const more = expectFrame(c, layers, what, active);
    return { more, passes: counter.passes, whole: counter.whole };
  };
  const strokeOn = (k, x) => {
    engine.beginStroke();
    engine.strokeSegment(x, 10, x + 10, 30, brush({ size: 6 }));
    engine.updateStrokePreview(layers[k], false);
    const first = frame(`first segment on layer ${k}`, k);
    engine.strokeSegment(x + 10, 30, x + 20, 35, brush({ size: 6 }));
    engine.updateStrokePreview(layers[k], false);
    frame(`second segment on layer ${k}`, k);
    engine.endStroke(layers[k], false);
    expectFrame(c, layers, `its commit on layer ${k}`, k);
    return first;
  };
  const idle = (what, active) => idleFrames(frame, what, active);
  try {
    assert.deepEqual(strokeOn(4, 25), { more: true, passes: 6, whole: 0 }, 'up to layer 4: every layer in the stroke box only');
    // The commit's frame shows nothing new, so it takes the first idle step.
    assert.deepEqual(idle('then idle', 4), [1, 1], 'layers 1 to 3 onto the cached flattening, one a frame');
    assert.deepEqual(strokeOn(2, 45), { more: true, passes: 6, whole: 0 }, 'down to layer 2: the same');
    assert.deepEqual(idle('then idle', 2), [1, 1], 'built again from the checker');
    assert.deepEqual(strokeOn(2, 5), { more: false, passes: 4, whole: 0 }, 'ready: layers 2 to 5 onto it');
  } finally {
    counter.restore();
  }
});

// Told which layer is active, frames cut the list there: a whole frame leaves the flattening below
// it made, and idle frames bring it to a newly active layer one blend pass at a time.
test('frames keep the flattening below the active layer ready for its first stroke', () => {
  const { compositor: c, engine } = gpu();
  const w = 64;
  const h = 48;
  const layers = mixedLayers(c, w, h);
  const counter = countFramePasses(c);
  const frame = (what, active) => {
    counter.passes = 0;
    const more = expectFrame(c, layers, what, active);
    return { more, passes: counter.passes };
  };
  const idle = (what, active) => idleFrames(frame, what, active);
  const strokeOn = (k, x) => {
    engine.beginStroke();
    engine.strokeSegment(x, 10, x + 10, 30, brush({ size: 6 }));
    engine.updateStrokePreview(layers[k], false);
    const first = frame(`first segment on layer ${k}`, k);
    engine.endStroke(layers[k], false);
    expectFrame(c, layers, `its commit on layer ${k}`, k);
    return first.passes;
  };
  try {
    assert.deepEqual(frame('whole first frame', 5), { more: false, passes: 6 }, 'the same passes as a whole frame');
    assert.equal(strokeOn(5, 5), 1, 'the top layer: only itself in the stroke box');
    assert.deepEqual(idle('down to layer 2', 2), [0, 1, 1], 'built again from the checker, a layer a frame');
    assert.equal(strokeOn(2, 25), 4, 'layer 2: layers 2 to 5 in the stroke box');
    assert.deepEqual(idle('up to layer 4', 4), [1, 1], 'the two layers between, one a frame');
    assert.equal(strokeOn(4, 45), 2);
    layers[5].opacity = 0.5;
    assert.deepEqual(frame('a setting above the active layer', 4), { more: false, passes: 2 }, 'cut stays at the active layer');
    // A change below the active layer makes a whole frame, which builds the flattening again.
    layers[1].visible = false;
    assert.deepEqual(frame('a layer below hidden', 4), { more: false, passes: 5 });
    layers[1].visible = true;
    frame('shown again', 4);
    assert.equal(strokeOn(4, 20), 2, 'ready again');
  } finally {
    counter.restore();
  }
});
