import { callsDuring, test, assert } from '../../harness.js';
import { transformDocument, resizeImage, resizeCanvas } from '../../../src/app/transforms.js';
import { onContextLost, CONTEXT_LOST_STATUS, CONTEXT_LOST_ALERT, CONTEXT_LOST_RELOAD } from '../../../src/app/start.js';
import { applyEffect } from '../../../src/effects/runner.js';
import { effectCatalogue } from '../../../src/effects/catalogue.js';
import { fixtureApp, freshDocument, bytesOf, pixelAt, labels, startup } from './fixture.js';

const text = (id) => document.getElementById(id).textContent;
const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

// Frames until the app asks for none (the idle work after a change is done).
async function settled(app) {
  for (let i = 0; i < 100 && app.framePending(); i++) await nextFrame();
  assert.ok(!app.framePending(), 'the idle frames end');
}

// Opaque pixels with distinct colours, so any permutation shows exactly.
function fillDistinct(app, layer = app.activeLayer()) {
  const { width: w, height: h } = app.compositor;
  const px = new Uint8Array(w * h * 4);
  for (let i = 0; i < w * h; i++) px.set([i & 255, (i >> 8) & 255, (i * 7) & 255, 255], i * 4);
  app.compositor.writePixels(layer.target, px);
  return px;
}

test('start-up: a white 1024 × 704 "Background" document, untitled, at most 100 %, published as __app', () => {
  const app = fixtureApp();
  assert.equal(window.__app, app);
  assert.deepEqual(startup.size, [1024, 704]);
  assert.deepEqual(startup.names, ['Background']);
  assert.deepEqual(startup.corners, [[255, 255, 255, 255], [255, 255, 255, 255]]);
  assert.equal(startup.status, '1024 × 704 px · RGBA8');
  assert.ok(startup.zoom <= 1);
  assert.equal(startup.entries, 0);
  assert.equal(document.title, 'Untitled — Ossel Paint');
  assert.deepEqual(app.documentSession, { file: null, name: 'image.png' });
});

test('state defaults and brush params', () => {
  const app = fixtureApp();
  const fresh = { ...app.state };
  assert.deepEqual(Object.keys(fresh), ['color', 'size', 'hardness', 'flow', 'wandTolerance', 'wandSampleMerged',
    'fillTolerance', 'fillMode', 'brushStyle']);
  assert.equal(app.color(), app.state.color);
  app.state.brushStyle = 'chalk';
  assert.deepEqual(app.brushParams(), { size: app.state.size, hardness: app.state.hardness, flow: app.state.flow, style: 'chalk', chalk: true });
  app.state.brushStyle = 'smooth';
  app.setColor({ r: 0.227, g: 0.627, b: 1, a: 0.5 });
  assert.equal(document.getElementById('color-input').value, '#3aa0ff');
  assert.equal(document.getElementById('alpha-input').value, '0.5');
  assert.equal(text('readout-rgb'), '58, 160, 255');
});

test('newDocument 300 × 200 without background: transparent, history and selection cleared, clipboard kept, ids go on', () => {
  const app = freshDocument();
  const first = app.activeLayer();
  const added = app.addLayer();
  assert.equal(added.name, `Layer ${first.id + 1}`);
  app.toolManager.tools.fill.onDown({ x: 5, y: 5 });
  app.selection = { x: 0, y: 0, w: 5, h: 5, mask: null };
  app.clipboard = { x: 0, y: 0, w: 1, h: 1 };
  app.newDocument(300, 200, { background: 'none' });
  assert.equal(app.layers.length, 1);
  assert.equal(app.layers[0].name, 'Background');
  assert.ok(app.layers[0].id > added.id);
  assert.equal(labels(app).length, 0);
  assert.equal(app.selection, null);
  assert.ok(app.clipboard);
  assert.deepEqual(pixelAt(app, bytesOf(app), 150, 100), [0, 0, 0, 0]);
  assert.equal(text('status-doc'), '300 × 200 px · RGBA8');
  app.clipboard = null;
});

test('idle frames after a new document make the targets of its first stroke, whichever layer it goes on', async () => {
  const app = freshDocument(300, 200);
  const layer = app.addLayer('Top');
  app.renderNow();
  await settled(app);
  const made = callsDuring(app.compositor, 'makeTarget', () => {
    app.brushEngine.beginStroke();
    app.brushEngine.strokeSegment(50, 50, 120, 80, { ...app.brushParams(), color: app.color(), erase: false });
    app.brushEngine.updateStrokePreview(layer, false);
    app.brushEngine.endStroke(layer, false);
    app.renderNow();
  });
  assert.equal(made, 0, 'no target is made during the stroke');
  assert.ok(pixelAt(app, bytesOf(app, layer), 80, 65)[3] > 0, 'the stroke is on the layer');
  assert.deepEqual(pixelAt(app, bytesOf(app, layer), 250, 150), [0, 0, 0, 0], 'and only where it went');
});

test('zoom limits, fit and the readouts', () => {
  const app = freshDocument(100, 100);
  app.setZoom(100);
  assert.equal(app.zoom, 16);
  assert.equal(text('status-zoom'), '1600%');
  app.setZoom(0.01);
  assert.equal(app.zoom, 0.05);
  assert.equal(text('status-zoom'), '5%');
  app.zoomToFit();
  assert.equal(app.zoom, 1);
  app.setStatusPos({ x: 10.9, y: -0.2 });
  assert.equal(text('status-pos'), 'x 10  y -1');
});

test('anchored zoom keeps the document point under the anchor; centred zoom leaves 40 px around', () => {
  const app = freshDocument(400, 300);
  app.setZoom(1);
  const canvas = document.getElementById('gl-canvas');
  const R = canvas.getBoundingClientRect();
  const anchor = { clientX: R.left + 100, clientY: R.top + 75 }; // document point (100, 75)
  app.setZoom(4, anchor);
  const R2 = canvas.getBoundingClientRect();
  assert.near((anchor.clientX - R2.left) / 4, 100, 0.5);
  assert.near((anchor.clientY - R2.top) / 4, 75, 0.5);
  assert.equal(R2.width, 1600);
  app.setZoom(4);
  const wrapper = document.getElementById('doc-wrapper');
  assert.equal(wrapper.style.left, '40px');
  assert.equal(wrapper.style.top, '40px');
  const content = document.getElementById('stage-content');
  assert.ok(parseFloat(content.style.width) >= 1600 + 80);
  // The overlay never grows past the visible part of the stage.
  const overlay = document.getElementById('overlay-canvas');
  assert.ok(overlay.width <= app.stage.clientWidth * (devicePixelRatio || 1) + 1);
});

test('requestRender coalesces requests into one composite per frame', async () => {
  const app = freshDocument();
  const original = app.compositor.compositeToScreen;
  let calls = 0;
  app.compositor.compositeToScreen = function (...a) {
    calls++;
    return original.apply(this, a);
  };
  try {
    await settled(app);
    calls = 0;
    app.requestRender();
    app.requestRender();
    app.requestRender();
    await nextFrame();
    await nextFrame();
    assert.equal(calls, 1);
  } finally {
    app.compositor.compositeToScreen = original;
  }
});

// Frames are drawn only on change, and this web view shows a canvas frame one present late unless
// the drawing buffer keeps it: the start-up document stayed unshown until the first stroke, and
// each undo showed the state before it. Frames later, the canvas must still hold the whole document.
test('the canvas keeps the last frame after the web view has shown it, at every document size', async () => {
  const app = freshDocument();
  const c = app.compositor;
  const gl = c.renderer.getContext();
  for (const [w, h] of [[240, 120], [200, 100]]) {
    app.newDocument(w, h);
    for (let i = 0; i < 3; i++) await nextFrame();
    c.renderer.setRenderTarget(null);
    const shown = new Uint8Array(w * h * 4);
    gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, shown);
    const off = shown.findIndex((v) => v !== 255);
    assert.equal(off, -1, `${w} × ${h}: canvas byte ${off} is ${shown[off]} three frames after the document was drawn`);
  }
});

test('a newer toast replaces the older one at full opacity', () => {
  const app = fixtureApp();
  const msg = document.getElementById('status-msg');
  app.toast('first');
  msg.classList.add('fade');
  app.toast('second');
  assert.equal(msg.textContent, 'second');
  assert.ok(!msg.classList.contains('fade'));
});

test('layer actions: dup copies settings and pixels, refused actions change nothing', () => {
  const app = freshDocument(50, 40);
  const bg = app.activeLayer();
  fillDistinct(app, bg);
  bg.name = 'Sky';
  bg.visible = false;
  bg.opacity = 0.5;
  bg.blendMode = 1;
  app.layerAction('dup');
  assert.equal(app.layers.length, 2);
  const copy = app.activeLayer();
  assert.equal(app.activeIndex, 1);
  assert.deepEqual([copy.name, copy.visible, copy.opacity, copy.blendMode], ['Sky copy', true, 0.5, 1]);
  assert.deepEqual(bytesOf(app, copy), bytesOf(app, bg));
  bg.visible = true;
  app.layerAction('up');
  assert.equal(app.activeIndex, 1, 'up on the top layer');
  app.layerAction('down');
  assert.deepEqual([app.activeIndex, app.layers[0]], [0, copy]);
  app.layerAction('down');
  app.layerAction('merge');
  assert.equal(app.layers.length, 2, 'down and merge on the bottom layer');
  app.layerAction('delete');
  assert.deepEqual(app.layers, [bg]);
  app.layerAction('delete');
  assert.deepEqual(app.layers, [bg], 'the only layer stays');
  assert.equal(labels(app).length, 0);
});

test('merge down of a hidden layer merges it; undo restores both, redo merges again', () => {
  const app = freshDocument(30, 20);
  const bottom = app.activeLayer();
  const before = bytesOf(app, bottom);
  const top = app.addLayer('Top');
  app.brushEngine.fillRect(top, 0, 0, 10, 10, { r: 1, g: 0, b: 0, a: 1 });
  top.visible = false;
  app.layerAction('merge');
  assert.deepEqual(labels(app), ['Merge down']);
  assert.deepEqual(app.layers, [bottom]);
  assert.equal(app.activeIndex, 0);
  const merged = bytesOf(app, bottom);
  assert.deepEqual(pixelAt(app, merged, 5, 5), [255, 0, 0, 255]);
  assert.deepEqual(pixelAt(app, merged, 15, 15), [255, 255, 255, 255]);
  assert.ok(app.history.undo());
  assert.deepEqual(app.layers, [bottom, top]);
  assert.equal(app.activeLayer(), top);
  assert.deepEqual(bytesOf(app, bottom), before);
  assert.ok(app.history.redo());
  assert.deepEqual(app.layers, [bottom]);
  assert.deepEqual(bytesOf(app, bottom), merged);
});

test('a merged layer is disposed exactly once, whether it was merged or brought back when the document goes', () => {
  for (const undoFirst of [false, true]) {
    const app = freshDocument(30, 20);
    const top = app.addLayer('Top');
    let disposals = 0;
    const original = top.dispose;
    top.dispose = function () {
      disposals++;
      return original.call(this);
    };
    app.layerAction('merge');
    if (undoFirst) app.history.undo();
    app.newDocument(30, 20);
    assert.equal(disposals, 1, undoFirst ? 'merged, undone, new document' : 'merged, new document');
  }
});

test('rotations and flips are exact permutations of the pixels, and undo restores size and bytes', () => {
  const W = 30;
  const H = 20;
  const moves = {
    flipH: [W, H, (x, y) => [W - 1 - x, y]],
    flipV: [W, H, (x, y) => [x, H - 1 - y]],
    rotCW: [H, W, (x, y) => [H - 1 - y, x]],
    rotCCW: [H, W, (x, y) => [y, W - 1 - x]],
  };
  const labelOf = { flipH: 'Flip horizontal', flipV: 'Flip vertical', rotCW: 'Rotate 90° CW', rotCCW: 'Rotate 90° CCW' };
  for (const [kind, [w2, h2, to]] of Object.entries(moves)) {
    const app = freshDocument(W, H);
    app.addLayer();
    fillDistinct(app, app.layers[0]);
    fillDistinct(app, app.layers[1]);
    app.layers[1].visible = false;
    const src = bytesOf(app, app.layers[0]);
    app.selection = { x: 0, y: 0, w: 2, h: 2, mask: null };
    assert.ok(transformDocument(app, kind));
    assert.deepEqual([app.compositor.width, app.compositor.height], [w2, h2], kind);
    assert.equal(app.selection, null);
    assert.deepEqual(labels(app), [labelOf[kind]]);
    assert.equal(text('status-doc'), `${w2} × ${h2} px · RGBA8`);
    for (const layer of app.layers) {
      const out = app.compositor.readPixels(layer.target);
      let wrong = 0;
      for (let y = 0; y < H; y++) {
        for (let x = 0; x < W; x++) {
          const [nx, ny] = to(x, y);
          const a = ((H - 1 - y) * W + x) * 4;
          const b = ((h2 - 1 - ny) * w2 + nx) * 4;
          for (let c = 0; c < 4; c++) if (src[a + c] !== out[b + c]) wrong++;
        }
      }
      assert.equal(wrong, 0, `${kind}: every pixel moved unchanged`);
    }
    assert.ok(app.history.undo());
    assert.deepEqual([app.compositor.width, app.compositor.height], [W, H]);
    assert.deepEqual(bytesOf(app, app.layers[0]), src);
  }
});

// Readbacks of whole targets made while f runs.
const readbacksDuring = (app, f) => callsDuring(app.compositor, 'readPixels', f);

test('a flip or a rotation keeps no snapshot: its inverse undoes and redoes it exactly, a layer added after it too', () => {
  for (const kind of ['flipH', 'flipV', 'rotCW', 'rotCCW']) {
    const app = freshDocument(30, 20);
    app.addLayer();
    const px = [fillDistinct(app, app.layers[0]), fillDistinct(app, app.layers[1]).map((v, i) => (i % 4 === 3 ? v : 255 - v))];
    app.compositor.writePixels(app.layers[1].target, px[1]);
    assert.equal(readbacksDuring(app, () => assert.ok(transformDocument(app, kind))), 0, `${kind}: nothing read back`);
    assert.equal(app.history.totalBytes(), 0, `${kind}: the history holds no pixels`);
    const [bottom, top] = app.layers;
    const after = [bytesOf(app, bottom), bytesOf(app, top)];
    // Painted after the step, at its size: the undo turns it back with the others.
    const late = app.addLayer();
    const latePx = fillDistinct(app, late);
    const size = [app.compositor.width, app.compositor.height];
    assert.equal(readbacksDuring(app, () => assert.ok(app.history.undo())), 0, `${kind}: undo reads nothing back`);
    assert.deepEqual([app.compositor.width, app.compositor.height], [30, 20], kind);
    assert.deepEqual(bytesOf(app, bottom), px[0], `${kind}: undone exactly`);
    assert.deepEqual(bytesOf(app, top), px[1], `${kind}: undone exactly`);
    assert.deepEqual([late.target.width, late.target.height], [30, 20], `${kind}: the later layer follows`);
    assert.ok(app.history.redo());
    assert.deepEqual([app.compositor.width, app.compositor.height], size, kind);
    assert.deepEqual(bytesOf(app, bottom), after[0], `${kind}: redone exactly`);
    assert.deepEqual(bytesOf(app, top), after[1], `${kind}: redone exactly`);
    assert.deepEqual(bytesOf(app, late), latePx, `${kind}: the later layer is back as painted`);
    assert.equal(app.history.totalBytes(), 0);
  }
});

test('whole-document work that free memory cannot hold is refused before anything changes, saying what it needs', () => {
  const app = freshDocument(40, 20);
  app.addLayer();
  fillDistinct(app);
  const blur = effectCatalogue.find((e) => e.id === 'gaussian-blur');
  const layer = 40 * 20 * 4;
  const text = (id) => document.getElementById(id).textContent;
  const attempts = [
    // The layers are replaced one at a time: one new target, and what the other layer grows by.
    ['rotation', () => transformDocument(app, 'rotCW'), 'Rotating the image', layer],
    ['flip', () => transformDocument(app, 'flipV'), 'Flipping the image', layer],
    ['resize', () => resizeImage(app, 80, 20), 'Resizing the image', 2 * layer + (2 * layer - layer) + 2 * layer],
    ['canvas size', () => resizeCanvas(app, 20, 20, 0, 0), 'Changing the canvas size', layer / 2 + 2 * layer],
    ['two-pass effect', () => applyEffect(app, blur, { uRadius: 3 }), 'Applying Gaussian Blur', 3 * layer],
  ];
  const realFree = app.freeMemory;
  try {
    for (const [name, attempt, what, needed] of attempts) {
      const before = app.layers.map((l) => bytesOf(app, l));
      app.freeMemory = () => needed - 1;
      assert.equal(attempt(), false, name);
      assert.ok(text('status-msg').startsWith(`${what} needs about 1 MiB more memory and this machine has 0 MiB free`), text('status-msg'));
      assert.deepEqual([app.compositor.width, app.compositor.height], [40, 20], name);
      assert.deepEqual(app.layers.map((l) => bytesOf(app, l)), before, `${name}: no pixel changed`);
      assert.deepEqual(labels(app), [], `${name}: nothing recorded`);
      app.freeMemory = () => needed;
      assert.ok(attempt(), `${name} fits in exactly what it needs`);
      app.history.undo();
      app.history.clear();
    }
  } finally {
    app.freeMemory = realFree;
  }
  // The applied effect let its pass between go: later work needs the room.
  assert.equal(app.effects.temp, null);
});

test('a merge down or a new document that free memory cannot hold is refused before anything changes', () => {
  const app = freshDocument(40, 20);
  fillDistinct(app);
  app.addLayer();
  fillDistinct(app);
  const layer = 40 * 20 * 4;
  const attempts = [
    ['merge down', () => app.layerAction('merge'), 'Merging the layer down', 2 * layer, () => app.layers.length === 1],
    // The two listed layers are freed first.
    ['new document', () => app.newDocument(100, 40), 'Making the image', 100 * 40 * 4 - 2 * layer, () => app.compositor.width === 100],
  ];
  const realFree = app.freeMemory;
  try {
    for (const [name, attempt, what, needed, done] of attempts) {
      // No preview targets: the merge makes one to blend into, a new document frees none.
      for (const l of app.layers) l.dropPreviewTarget();
      const before = app.layers.map((l) => bytesOf(app, l));
      const active = app.activeIndex;
      app.freeMemory = () => needed - 1;
      attempt();
      assert.ok(text('status-msg').startsWith(`${what} needs about 1 MiB more memory and this machine has 0 MiB free`), text('status-msg'));
      assert.deepEqual([app.compositor.width, app.compositor.height], [40, 20], name);
      assert.deepEqual(app.layers.map((l) => bytesOf(app, l)), before, `${name}: no layer or pixel changed`);
      assert.equal(app.activeIndex, active, name);
      assert.deepEqual(labels(app), [], `${name}: nothing recorded`);
      app.freeMemory = () => needed;
      attempt();
      assert.ok(done(), `${name} fits in exactly what it needs`);
      if (name === 'merge down') {
        assert.deepEqual(labels(app), ['Merge down']);
        app.history.undo();
        app.history.clear();
      }
    }
  } finally {
    app.freeMemory = realFree;
  }
});

test('canvas size: anchors place the old image, new margins stay transparent, undo restores', () => {
  const app = freshDocument(100, 100);
  app.brushEngine.fillRect(app.activeLayer(), 0, 0, 1, 100, { r: 1, g: 0, b: 0, a: 1 });
  const before = bytesOf(app);
  assert.ok(resizeCanvas(app, 201, 100, 0.5, 0.5));
  assert.deepEqual(labels(app), ['Canvas size 201×100']);
  let b = bytesOf(app);
  assert.deepEqual(pixelAt(app, b, 50, 50), [0, 0, 0, 0], 'new margin is transparent');
  assert.deepEqual(pixelAt(app, b, 51, 50), [255, 0, 0, 255], 'old column 0 at x = 51');
  assert.deepEqual(pixelAt(app, b, 52, 50), [255, 255, 255, 255]);
  assert.deepEqual(pixelAt(app, b, 151, 50), [0, 0, 0, 0]);
  assert.ok(resizeCanvas(app, 100, 100, 0.5, 0.5));
  b = bytesOf(app);
  // ox = −50 cuts 50 columns on the left (the margin and nothing more) and 51 on the right.
  assert.deepEqual(pixelAt(app, b, 0, 50), [0, 0, 0, 0]);
  assert.deepEqual(pixelAt(app, b, 1, 50), [255, 0, 0, 255]);
  assert.deepEqual(pixelAt(app, b, 99, 50), [255, 255, 255, 255]);
  assert.ok(resizeCanvas(app, 120, 130, 1, 1));
  b = bytesOf(app);
  assert.deepEqual(pixelAt(app, b, 21, 80), [255, 0, 0, 255], 'bottom-right anchor: offset (20, 30)');
  assert.deepEqual(pixelAt(app, b, 19, 80), [0, 0, 0, 0]);
  assert.deepEqual(pixelAt(app, b, 119, 129), [255, 255, 255, 255]);
  app.history.undo();
  app.history.undo();
  app.history.undo();
  assert.deepEqual([app.compositor.width, app.compositor.height], [100, 100]);
  assert.deepEqual(bytesOf(app), before);
});

test('resize image resamples every layer and records "Resize to w×h"', () => {
  const app = freshDocument(40, 20);
  app.brushEngine.fillRect(app.activeLayer(), 0, 0, 20, 20, { r: 0, g: 0, b: 1, a: 1 });
  assert.ok(resizeImage(app, 80, 10));
  assert.deepEqual(labels(app), ['Resize to 80×10']);
  assert.deepEqual([app.compositor.width, app.compositor.height], [80, 10]);
  const b = bytesOf(app);
  assert.deepEqual(pixelAt(app, b, 10, 5), [0, 0, 255, 255]);
  assert.deepEqual(pixelAt(app, b, 70, 5), [255, 255, 255, 255]);
});

test('sizes outside 1..8192 or above the GPU limit are refused with a message and nothing lost', () => {
  const app = freshDocument(40, 20);
  const before = bytesOf(app);
  const caps = app.compositor.renderer.capabilities;
  const realMax = caps.maxTextureSize;
  const attempts = [
    () => resizeImage(app, 0, 10),
    () => resizeImage(app, 9000, 10),
    () => resizeCanvas(app, 10, 8193, 0, 0),
    () => resizeCanvas(app, 10.5, 10, 0, 0),
    () => app.newDocument(-4, 10),
  ];
  for (const attempt of attempts) {
    assert.equal(attempt(), false);
    assert.ok(/from 1 to 8192/.test(text('status-msg')), text('status-msg'));
  }
  caps.maxTextureSize = 40;
  try {
    assert.equal(transformDocument(app, 'rotCW'), true, '20 × 40 fits');
    assert.equal(resizeImage(app, 41, 10), false);
    assert.ok(/larger than this GPU allows \(40/.test(text('status-msg')));
  } finally {
    caps.maxTextureSize = realMax;
  }
  app.history.undo();
  assert.deepEqual(labels(app), ['Rotate 90° CW']);
  assert.deepEqual([app.compositor.width, app.compositor.height], [40, 20]);
  assert.deepEqual(bytesOf(app), before);
});

test('a lost GPU context writes the status, shows its message without holding the script, and stops drawing', async () => {
  const app = fixtureApp();
  const alerts = [];
  const realAlert = window.alert;
  const original = app.compositor.compositeToScreen;
  let frames = 0;
  app.compositor.compositeToScreen = function (...a) {
    frames++;
    return original.apply(this, a);
  };
  // alert() would hold the page's script, and every agent call behind it, until a person answers.
  window.alert = (m) => alerts.push(m);
  let prevented = false;
  let reloads = 0;
  try {
    await nextFrame();
    frames = 0;
    onContextLost(app, document, { preventDefault: () => { prevented = true; } }, () => { reloads += 1; });
    app.requestRender();
    await nextFrame();
    await nextFrame();
    app.renderNow();
    assert.equal(frames, 0, 'no frame is drawn after the loss');
  } finally {
    window.alert = realAlert;
    app.compositor.compositeToScreen = original;
  }
  assert.ok(prevented);
  assert.equal(text('status-doc'), CONTEXT_LOST_STATUS);
  assert.deepEqual(alerts, [], 'no alert');
  const dialog = document.getElementById('context-lost-dialog');
  assert.ok(dialog?.open && dialog.matches(':modal'), 'a modal dialog of the page is open');
  assert.equal(text('context-lost-message'), CONTEXT_LOST_ALERT);
  const again = document.getElementById('context-lost-reload');
  assert.equal(again.textContent, CONTEXT_LOST_RELOAD);
  again.click();
  assert.equal(reloads, 1, 'its Reload reloads the page');
  const ok = dialog.querySelector('button');
  assert.equal(ok.textContent, 'OK');
  ok.click();
  assert.ok(!dialog.open, 'OK closes it');
  assert.equal(app.contextLost, true);
  app.contextLost = false;
  dialog.remove();
});
