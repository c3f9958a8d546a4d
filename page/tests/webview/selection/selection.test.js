import { test, assert } from '../../harness.js';
import { freshDocument, bytesOf, pixelAt, labels, drag, pointer } from '../app/fixture.js';
import { polygonSelection, normalizeSelection, selectionMaskTexture, selectionContains } from '../../../src/selection/selection.js';
import { OUTLINE_BUDGET, outlineTraces } from '../../../src/selection/geometry.js';
import { outlinePath, strokeAnts } from '../../../src/selection/ants.js';
import { WAND_SAMPLED_ALL, WAND_NOTHING_INSIDE, WAND_CONSTRAINED } from '../../../src/selection/select-tools.js';
import { floodFill } from '../../../src/selection/raster.js';
import { wandRegion } from '../../../src/selection/selection.js';

const status = () => document.getElementById('status-msg').textContent;
const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
const clearStatus = () => { document.getElementById('status-msg').textContent = ''; };

// The badge markup of the shell, for the tests that look at it.
function withBadge(fn) {
  const badge = document.createElement('button');
  badge.id = 'selection-badge';
  badge.innerHTML = '<span class="sel-label">No selection</span>';
  document.body.appendChild(badge);
  try {
    return fn(badge);
  } finally {
    badge.remove();
  }
}

// Alpha of the overlay bitmap pixel of document point (x, y) at zoom 1 with the canvas at the
// overlay's origin.
function overlayAlpha(ctx, x, y) {
  const t = ctx.getTransform();
  return ctx.getImageData(Math.floor(t.a * x + t.e), Math.floor(t.d * y + t.f), 1, 1).data[3];
}

// Document pixels (x, y) whose premultiplied bytes differ between two readbacks.
function changedPixels(app, a, b) {
  const { width, height } = app.compositor;
  const out = [];
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = ((height - 1 - y) * width + x) * 4;
      if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2] || a[i + 3] !== b[i + 3]) out.push([x, y]);
    }
  }
  return out;
}

test('rectangle tool: rounding, live drag, Shift squares, a click clears; the badge follows', () => withBadge((badge) => {
  const app = freshDocument(200, 100);
  app.toolManager.select('select');
  // Unrounded points straight to the tool (pointer events carry whole client pixels here).
  const rect = app.toolManager.tools.select;
  rect.onDown({ x: 10.4, y: 20.6 });
  rect.onMove({ x: 20, y: 30 }, {}, true);
  assert.deepEqual([app.selection.w, app.selection.h], [10, 9], 'live');
  rect.onUp({ x: 30.5, y: 40.4 }, {});
  const s = app.selection;
  assert.deepEqual([s.x, s.y, s.w, s.h, s.mask, s.source], [10, 21, 20, 20, null, 'rect']);
  assert.equal(badge.querySelector('.sel-label').textContent, 'Rect 20×20');
  assert.ok(badge.classList.contains('active'));

  drag(app, [{ x: 50, y: 50 }, { x: 40, y: 52 }], { shiftKey: true });
  assert.deepEqual([app.selection.x, app.selection.y, app.selection.w, app.selection.h], [40, 50, 10, 10]);
  drag(app, [{ x: 0, y: 0 }, { x: 10, y: -3 }], { shiftKey: true });
  assert.equal(app.selection, null, 'a square above the document');

  drag(app, [{ x: 150, y: 80 }, { x: 260, y: 130 }]);
  assert.deepEqual([app.selection.x, app.selection.y, app.selection.w, app.selection.h], [150, 80, 50, 20], 'clipped');
  drag(app, [{ x: 5, y: 5 }]);
  assert.equal(app.selection, null, 'a click clears');
  assert.equal(badge.querySelector('.sel-label').textContent, 'No selection');
  assert.ok(!badge.classList.contains('active'));
}));

test('lasso: fewer than 3 points keep the selection; a collinear lasso selects nothing but shows its box', () => withBadge((badge) => {
  const app = freshDocument(200, 100);
  app.toolManager.select('lasso');
  drag(app, [{ x: 10, y: 10 }, { x: 60, y: 10 }, { x: 60, y: 60 }, { x: 10, y: 60 }]);
  const square = app.selection;
  assert.deepEqual([square.x, square.y, square.w, square.h, square.source], [10, 10, 50, 50, 'lasso']);
  assert.ok(square.mask.every((v) => v === 1));
  assert.equal(app.toolManager.tools.lasso.points.length, 0);

  drag(app, [{ x: 100, y: 10 }, { x: 101, y: 10.5 }, { x: 120, y: 20 }]);
  assert.equal(app.selection, square, 'two kept points (one within 2 px) leave it');

  drag(app, [{ x: 10, y: 10 }, { x: 20, y: 20 }, { x: 30, y: 30 }, { x: 40, y: 40 }]);
  const line = app.selection;
  assert.deepEqual([line.x, line.y, line.w, line.h], [10, 10, 30, 30]);
  assert.ok(line.mask.every((v) => v === 0), 'no pixel centre inside a line');
  assert.deepEqual(line.outline, []);
  assert.equal(badge.querySelector('.sel-label').textContent, 'Lasso 30×30');

  drag(app, [{ x: 10, y: 10 }, { x: 20, y: 10 }, { x: 30, y: 10 }]);
  assert.equal(app.selection, null, 'a box without height');
  app.setSelection(null);
}));

test('a core failure during a lasso still reports the error and leaves the tool reset', () => {
  const app = freshDocument(200, 100);
  const lasso = app.toolManager.tools.lasso;
  app.toolManager.select('lasso');
  const ctx = app.toolManager.ctx;
  lasso.onDown({ x: 1, y: 1 });
  // A polygon beyond the core's limit of points makes polygon_mask fail.
  for (let i = 0; i < 100002; i++) lasso.points.push({ x: 1 + (i % 50), y: 1 + ((i * 7) % 40) });
  lasso.onMove({ x: 90, y: 90 }, {}, true);
  assert.throws(() => lasso.onUp({ x: 90, y: 90 }), /Native core request failed/);
  assert.equal(lasso.points.length, 0);
  const o = ctx.canvas;
  const px = ctx.getImageData(0, 0, o.width, o.height).data;
  assert.ok(px.every((v) => v === 0), 'the drawn path is gone');
  assert.equal(app.selection, null);
});

test('the lasso path grows by its new segments only, and is redrawn whole after the overlay was cleared', () => {
  const app = freshDocument(200, 100);
  const tm = app.toolManager;
  const lasso = tm.tools.lasso;
  tm.select('lasso');
  const ctx = tm.ctx;
  const alphaAt = (x, y) => overlayAlpha(ctx, x, y);
  let segments = 0;
  const lineTo = ctx.lineTo;
  ctx.lineTo = function (...args) {
    segments++;
    return lineTo.apply(this, args);
  };
  try {
    const n = 2000;
    const at = (i) => ({ x: 10 + (i % 2) * 170 + (i % 7), y: 10 + ((i * 37) % 80) });
    lasso.onDown(at(0));
    for (let i = 1; i < n; i++) lasso.onMove(at(i), {}, true);
    assert.equal(segments, n - 1, 'one segment a kept point, not the whole path again');
    // A straight run from (20, 50) to (40, 50) after a clear: the earlier path is back as well.
    lasso.onDown({ x: 20, y: 50 });
    lasso.onMove({ x: 30, y: 50 }, {}, true);
    tm.clearOverlay();
    assert.equal(alphaAt(25, 50), 0, 'cleared');
    lasso.onMove({ x: 40, y: 50 }, {}, true);
    assert.ok(alphaAt(25, 50) > 0, 'the first segment drawn again');
    assert.ok(alphaAt(35, 50) > 0, 'and the new one');
    lasso.onUp({ x: 40, y: 50 });
  } finally {
    ctx.lineTo = lineTo;
    tm.select('brush');
  }
});

// Four 8 × 8 squares of one red in a 24 × 24 white document, touching only at corners.
function diagonalSquares() {
  const app = freshDocument(24, 24);
  const red = { r: 1, g: 0, b: 0, a: 1 };
  for (const [x, y] of [[0, 0], [8, 8], [16, 16], [16, 0]]) app.brushEngine.fillRect(app.activeLayer(), x, y, 8, 8, red);
  app.toolManager.select('wand');
  return app;
}

test('wand: 4-connected, source "wand", replaced by a second click; the tolerance edge is inclusive', () => {
  const app = diagonalSquares();
  const wand = app.toolManager.tools.wand;
  wand.onDown({ x: 10.5, y: 12.2 });
  const s = app.selection;
  assert.deepEqual([s.x, s.y, s.w, s.h, s.source], [8, 8, 8, 8, 'wand']);
  assert.ok(s.mask.every((v) => v === 1));
  wand.onDown({ x: 2, y: 2 });
  assert.deepEqual([app.selection.x, app.selection.y, app.selection.w, app.selection.h], [0, 0, 8, 8], 'replaced');

  // Grey 100 beside grey 100 + 20: tolerance 20 joins them, 19 does not.
  const grey = freshDocument(20, 10);
  grey.brushEngine.fillRect(grey.activeLayer(), 0, 0, 10, 10, { r: 100 / 255, g: 100 / 255, b: 100 / 255, a: 1 });
  grey.brushEngine.fillRect(grey.activeLayer(), 10, 0, 10, 10, { r: 120 / 255, g: 100 / 255, b: 100 / 255, a: 1 });
  grey.toolManager.select('wand');
  for (const [tolerance, w] of [[19, 10], [20, 20]]) {
    grey.state.wandTolerance = tolerance;
    grey.toolManager.tools.wand.onDown({ x: 3, y: 3 });
    assert.equal(grey.selection.w, w, `tolerance ${tolerance}`);
  }
  grey.state.wandTolerance = 32;
  grey.setSelection(null);
});

// A blue bottom layer under a top one with two green bars (x 0..9 and 30..39), the top one active.
function barsOverBlue() {
  const app = freshDocument(40, 20, 'none');
  const bottom = app.activeLayer();
  app.brushEngine.fillRect(bottom, 0, 0, 40, 20, { r: 0, g: 0, b: 1, a: 1 });
  const top = app.addLayer('Top');
  app.brushEngine.fillRect(top, 0, 0, 10, 20, { r: 0, g: 1, b: 0, a: 1 });
  app.brushEngine.fillRect(top, 30, 0, 10, 20, { r: 0, g: 1, b: 0, a: 1 });
  app.setActiveLayer(top);
  return { app, bottom, top };
}

test('wand samples all layers or the active one, falling back where the active layer is empty', () => {
  const { app, bottom } = barsOverBlue();
  const wand = app.toolManager.tools.wand;

  app.state.wandSampleMerged = true;
  clearStatus();
  wand.onDown({ x: 20, y: 5 });
  assert.deepEqual([app.selection.x, app.selection.w], [10, 20], 'the blue gap of the composite');
  assert.equal(status(), '');

  app.state.wandSampleMerged = false;
  wand.onDown({ x: 20, y: 5 });
  assert.deepEqual([app.selection.x, app.selection.w], [10, 20]);
  assert.equal(status(), WAND_SAMPLED_ALL);

  // The active layer alone: the green bar, not the transparent middle (black).
  clearStatus();
  wand.onDown({ x: 2, y: 5 });
  assert.deepEqual([app.selection.x, app.selection.w], [0, 10]);
  assert.equal(status(), '');
  app.setActiveLayer(bottom);
  wand.onDown({ x: 2, y: 5 });
  assert.deepEqual([app.selection.x, app.selection.w], [0, 40], 'the bottom layer alone is all blue');
  app.state.wandSampleMerged = true;
  app.setSelection(null);
});

// What the screen shows while a preview is up is no part of the document: the merged wand reads
// the committed layers only, neither an effect's preview nor a layer dragged by the move tool.
test('the merged wand reads committed pixels, not an effect preview or a move offset', () => {
  const { app, bottom, top } = barsOverBlue();
  app.state.wandSampleMerged = true;
  const wand = app.toolManager.tools.wand;
  const box = () => [app.selection.x, app.selection.y, app.selection.w, app.selection.h];
  wand.onDown({ x: 20, y: 5 });
  const committed = box();
  assert.deepEqual(committed, [10, 0, 20, 20], 'the blue between the green bars');
  const previews = {
    // An effect dialog's preview of the bottom layer: red from x 25 on.
    effect: () => {
      const t = bottom.ensurePreviewTarget();
      app.compositor.blit(bottom.target.texture, t);
      t.scissor.set(25, 0, 15, 20);
      t.scissorTest = true;
      app.compositor.clearTarget(t, 1, 0, 0, 1);
      t.scissorTest = false;
      bottom.previewTexture = t.texture;
    },
    // The whole top layer dragged 20 px right by the move tool, not yet released.
    move: () => {
      top.previewOffset = { x: 20, y: 0 };
    },
  };
  try {
    for (const [what, show] of Object.entries(previews)) {
      show();
      app.renderNow();
      for (const [x, want] of [[20, committed], [2, [0, 0, 10, 20]]]) {
        wand.onDown({ x, y: 5 });
        assert.deepEqual(box(), want, `${what} preview up, click at ${x}`);
      }
      bottom.cancelPreview();
      top.cancelPreview();
    }
  } finally {
    bottom.cancelPreview();
    top.cancelPreview();
    app.setSelection(null);
  }
});

test('wand inside a rectangle or lasso keeps to it, with its statuses', () => {
  const app = diagonalSquares();
  const wand = app.toolManager.tools.wand;
  app.setSelection({ x: 4, y: 0, w: 20, h: 6, mask: null, source: 'rect' });
  clearStatus();
  wand.onDown({ x: 5, y: 2 });
  const s = app.selection;
  assert.deepEqual([s.x, s.y, s.w, s.h, s.source], [4, 0, 4, 6, 'wand']);
  assert.equal(status(), WAND_CONSTRAINED);
  // A second wand click is not constrained by the wand selection.
  wand.onDown({ x: 20, y: 2 });
  assert.deepEqual([app.selection.x, app.selection.w, app.selection.h], [16, 8, 8]);

  app.setSelection({ x: 0, y: 10, w: 4, h: 4, mask: null, source: 'rect' });
  wand.onDown({ x: 20, y: 20 });
  assert.equal(status(), WAND_NOTHING_INSIDE);
  assert.deepEqual([app.selection.x, app.selection.y, app.selection.source], [0, 10, 'rect'], 'unchanged');

  // A triangle lasso over the white area of the top-left square's right: white pixels inside it only.
  app.setSelection({ ...polygonSelection([{ x: 8, y: 0 }, { x: 16, y: 0 }, { x: 8, y: 8 }]), source: 'lasso' });
  wand.onDown({ x: 9, y: 1 });
  const t = app.selection;
  for (let y = 0; y < 8; y++) {
    for (let x = 8; x < 16; x++) {
      assert.equal(selectionContains(t, x, y), x + y < 15, `${x}, ${y}`);
    }
  }
  app.setSelection(null);
});

// A lasso selection (a diamond) in a 64 × 48 document with some paint, for the clip checks.
function clippedDocument() {
  const app = freshDocument(64, 48);
  app.brushEngine.fillRect(app.activeLayer(), 0, 20, 64, 8, { r: 0, g: 0.5, b: 0, a: 1 });
  app.setSelection({ ...polygonSelection([{ x: 32, y: 4 }, { x: 56, y: 24 }, { x: 32, y: 44 }, { x: 8, y: 24 }]), source: 'lasso' });
  app.setColor({ r: 0.8, g: 0.1, b: 0.2, a: 1 });
  app.state.size = 30;
  return app;
}

const GESTURES = [
  ['brush', 'Brush stroke', [{ x: 2, y: 2 }, { x: 30, y: 24 }, { x: 62, y: 46 }]],
  ['chalk', 'Brush stroke', [{ x: 2, y: 46 }, { x: 62, y: 2 }]],
  ['eraser', 'Erase', [{ x: 2, y: 24 }, { x: 62, y: 24 }]],
  ['line', 'Line', [{ x: 0, y: 10 }, { x: 64, y: 40 }]],
  ['curve', 'Curve', [{ x: 0, y: 40 }, { x: 64, y: 8 }]],
  ['rect', 'Rectangle', [{ x: 1, y: 1 }, { x: 63, y: 47 }]],
  ['ellipse', 'Ellipse', [{ x: 1, y: 1 }, { x: 63, y: 47 }]],
  ['move', 'Move selection', [{ x: 32, y: 24 }, { x: 36, y: 26 }, { x: 40, y: 27 }]],
];

test('with a selection every painting tool, the fill and a move change only selected pixels; undo is exact', () => {
  for (const [tool, label, points] of [...GESTURES, ['fill', 'Fill', [{ x: 32, y: 10 }]]]) {
    const app = clippedDocument();
    const sel = app.selection;
    app.toolManager.select(tool);
    const before = bytesOf(app);
    drag(app, points);
    app.toolManager.select('pan'); // commits what a line tool still holds
    assert.deepEqual(labels(app), [label], tool);
    const changed = changedPixels(app, before, bytesOf(app));
    assert.ok(changed.length > 0, `${tool} changed something`);
    // The move drops its pixels into the moved selection; everything else stays inside the old one.
    const allowed = (x, y) => selectionContains(sel, x, y) || (tool === 'move' && selectionContains(app.selection, x, y));
    const outside = changed.filter(([x, y]) => !allowed(x, y));
    assert.deepEqual(outside, [], `${tool}: pixels outside the selection`);
    app.history.undo();
    assert.deepEqual(changedPixels(app, before, bytesOf(app)), [], `${tool}: undo`);
  }
  freshDocument().setSelection(null);
});

test('one cached mask texture per selection serves every stroke and goes with the selection', () => {
  const app = clippedDocument();
  const engine = app.brushEngine;
  const masks = [];
  const original = engine.updateStrokePreview;
  engine.updateStrokePreview = function (...args) {
    masks.push(this.activeMaskTexture);
    return original.apply(this, args);
  };
  const memory = app.compositor.renderer.info.memory;
  try {
    app.toolManager.select('brush');
    drag(app, [{ x: 10, y: 10 }, { x: 40, y: 30 }]);
    const first = masks[0];
    const textures = memory.textures;
    drag(app, [{ x: 20, y: 10 }, { x: 30, y: 30 }]);
    assert.ok(masks.length >= 4 && masks.every((m) => m === first), 'the same texture for both strokes');
    assert.equal(memory.textures, textures, 'strokes neither dispose nor build one');
    assert.equal(selectionMaskTexture(app.compositor, app.selection), first);
    app.setSelection({ x: 0, y: 0, w: 5, h: 5, mask: null, source: 'rect' });
    assert.equal(memory.textures, textures - 1, 'released when the selection is replaced');
  } finally {
    engine.updateStrokePreview = original;
  }
  // The mask lines up with the layer: alpha 255 on selected pixels only, for a rectangle and a lasso.
  const alphaOf = (sel) => {
    const c = app.compositor;
    const copy = c.makeTarget(c.width, c.height);
    c.blit(selectionMaskTexture(c, sel), copy);
    const px = c.readPixels(copy);
    copy.dispose();
    return (x, y) => px[((c.height - 1 - y) * c.width + x) * 4 + 3];
  };
  const rect = alphaOf(app.selection);
  assert.deepEqual([rect(0, 0), rect(4, 4), rect(5, 4), rect(4, 5)], [255, 255, 0, 0]);
  const lasso = { ...polygonSelection([{ x: 10, y: 2 }, { x: 30, y: 2 }, { x: 10, y: 22 }]), source: 'lasso' };
  app.setSelection(lasso);
  const inside = alphaOf(app.selection);
  for (let y = 0; y < 48; y++) {
    for (let x = 0; x < 64; x++) {
      assert.equal(inside(x, y), selectionContains(app.selection, x, y) ? 255 : 0, `${x}, ${y}`);
    }
  }
  app.setSelection(null);
});

test('the ants are drawn on their own layer at the next frame, and shifted by a drag offset', async () => {
  const app = freshDocument(200, 100);
  const tm = app.toolManager;
  const at = (x, y) => overlayAlpha(tm.antsCtx, x, y);
  app.setSelection({ x: 20, y: 20, w: 40, h: 30, mask: null, source: 'rect' });
  await nextFrame();
  assert.ok(at(20, 35) > 0, 'left edge drawn');
  assert.equal(at(40, 35), 0, 'inside empty');
  assert.equal(overlayAlpha(tm.ctx, 20, 35), 0, 'not on the tools\' overlay');
  tm.clearOverlay();
  assert.ok(at(20, 35) > 0, 'clearing the tools\' overlay keeps them');
  app.selectionDragOffset = { x: 10, y: 0 };
  tm.drawAnts();
  assert.equal(at(20, 35), 0, 'moved away');
  assert.ok(at(30, 35) > 0, 'drawn 10 px right');
  app.selectionDragOffset = null;
  app.setSelection(null);
  await nextFrame();
  assert.equal(at(30, 35), 0);
});

// Consecutive vertices almost opposite on a circle: every edge nearly a diameter, and a mask whose
// boundary has hundreds of thousands of pixels.
function starLasso(n, cx, cy, r) {
  return Array.from({ length: n }, (_, i) => {
    const t = (((i * (n / 2 - 1)) % n) / n) * 2 * Math.PI;
    return { x: cx + Math.cos(t) * r, y: cy + Math.sin(t) * r };
  });
}

test('every move of a stroke, line, shape or drag inside an intricate selection costs what it costs without one', async () => {
  const app = freshDocument(400, 300);
  const tm = app.toolManager;
  const star = { ...polygonSelection(starLasso(20000, 200, 150, 148)), source: 'lasso' };
  let ants = 0;
  const draw = app.drawSelectionAnts;
  app.drawSelectionAnts = function counted(ctx) {
    ants++;
    return draw.call(this, ctx);
  };
  // Strokes the tools make on their overlay, and the outline points the ants add, per gesture.
  let strokes = 0;
  const stroke = tm.ctx.stroke;
  tm.ctx.stroke = function counted(...args) {
    strokes++;
    return stroke.apply(this, args);
  };
  const moves = Array.from({ length: 300 }, (_, i) => ({ x: 60 + i, y: 150 + 40 * Math.sin(i / 20) }));
  try {
    const gesture = async (key, sel) => {
      app.setSelection(sel);
      await nextFrame();
      ants = 0;
      strokes = 0;
      tm.select(key);
      drag(app, moves);
      const during = { ants, strokes };
      await nextFrame();
      const after = ants;
      if (key !== 'move') app.history.undo();
      return { ...during, after };
    };
    for (const key of ['brush', 'line', 'rect', 'move']) {
      const plain = await gesture(key, null);
      const inside = await gesture(key, star);
      assert.equal(inside.strokes, plain.strokes, `${key}: the overlay's own drawing`);
      assert.equal(inside.ants, 0, `${key}: no ants while the moves come`);
      assert.ok(inside.after <= 1, `${key}: the ants at most once at the next frame (${inside.after})`);
    }
  } finally {
    app.drawSelectionAnts = draw;
    delete tm.ctx.stroke;
    tm.select('brush');
    app.setSelection(null);
  }
});

// Pan, zoom and stage resizes each move the overlay; however many come before a frame, the
// outline of an intricate lasso is drawn once, at that frame, where the view ended up.
test('many pan, zoom and resize steps within a frame draw the ants once, at the frame', async () => {
  const app = freshDocument(400, 300);
  const tm = app.toolManager;
  const stage = app.stage;
  const width = stage.style.width;
  app.setSelection({ ...polygonSelection(starLasso(20000, 200, 150, 148)), source: 'lasso' });
  await nextFrame();
  const steps = [
    (i) => app.setZoom(1 + (i % 9) / 4), // zoom
    (i) => { stage.scrollLeft = (i * 7) % 200; stage.scrollTop = (i * 5) % 150; app.updateOverlay(); }, // pan
    (i) => { stage.style.width = `${600 + (i % 50)}px`; app.updateOverlay(); }, // resize
  ];
  try {
    const before = tm.antsDraws;
    for (let i = 0; i < 200; i++) steps[i % 3](i);
    assert.equal(tm.antsDraws - before, 0, 'none while the view changes');
    app.setZoom(2);
    stage.scrollLeft = 0;
    stage.scrollTop = 0;
    app.updateOverlay();
    await nextFrame();
    assert.equal(tm.antsDraws - before, 1, 'once at the frame');
    // Drawn for the view as it ended: the left edge of a rectangle at zoom 2 lies on the ants layer.
    app.setSelection({ x: 20, y: 20, w: 40, h: 30, mask: null, source: 'rect' });
    await nextFrame();
    assert.ok(overlayAlpha(tm.antsCtx, 20, 35) > 0, 'the outline where the view put it');
  } finally {
    stage.style.width = width;
    app.setSelection(null);
    app.setZoom(1);
  }
});

// A drag inside a large selection moves one preview a frame, not one a move: the moves only note
// the offset, and the drop shifts the outline it had instead of tracing the mask again.
test('a drag of lifted pixels draws its preview once a frame and shifts the outline on release', async () => {
  const app = freshDocument(400, 300, 'none');
  const tm = app.toolManager;
  app.brushEngine.fillRect(app.activeLayer(), 150, 50, 100, 200, { r: 0, g: 0.5, b: 0, a: 1 });
  const star = { ...polygonSelection(starLasso(20000, 200, 150, 148)), source: 'lasso' };
  app.setSelection(star);
  const sel = app.selection;
  await nextFrame();
  let passes = 0;
  const { compositor: c, brushEngine: engine } = app;
  const counted = (o, k) => {
    const f = o[k];
    o[k] = function (...args) { passes++; return f.apply(this, args); };
    return () => { delete o[k]; };
  };
  const restore = [counted(c, 'blit'), counted(engine, 'drawTextureToTarget'), counted(engine, 'eraseByTexture'),
    counted(engine, 'drawMoved')];
  const moves = Array.from({ length: 300 }, (_, i) => ({ x: 200 + Math.floor(i / 10), y: 150 }));
  assert.ok(selectionContains(sel, 231, 150) && selectionContains(sel, 260, 150), 'both pixels selected');
  try {
    tm.select('move');
    drag(app, moves, { release: false });
    assert.equal(passes, 0, 'no pass while the moves come');
    await nextFrame();
    assert.equal(passes, 1, 'one preview, in one pass, at the frame');
    const shown = app.compositor.readPixels(app.compositor.composite(app.layers, { background: 'none', previews: true }));
    const before = bytesOf(app);
    assert.deepEqual([pixelAt(app, before, 260, 150)[3], pixelAt(app, before, 231, 150)[3]], [0, 255]);
    assert.deepEqual(pixelAt(app, shown, 260, 150), pixelAt(app, before, 231, 150), 'the preview at the last offset');
    const traces = outlineTraces.count;
    const dx = 29;
    pointer(app, 'pointerup', moves[moves.length - 1], { buttons: 0 });
    const moved = app.selection;
    assert.deepEqual([moved.x, moved.y, moved.w, moved.h, moved.mask === sel.mask], [sel.x + dx, sel.y, sel.w, sel.h, true]);
    assert.equal(outlineTraces.count, traces, 'the outline shifted, not traced again');
    assert.deepEqual(moved.outline, sel.outline.map((line) => line.map((p) => ({ x: p.x + dx, y: p.y }))));
    // Dropped across the document's edge: the outline is cut there, and the edge drawn, not traced again.
    drag(app, [{ x: 200, y: 150 }, { x: 240, y: 150 }, { x: 280, y: 150 }]);
    const cut = app.selection;
    assert.deepEqual([cut.x, cut.x + cut.w], [moved.x + 80, 400]);
    assert.equal(outlineTraces.count, traces, 'the cut outline not traced again');
    const points = cut.outline.flat();
    assert.ok(points.every((p) => p.x >= cut.x && p.x <= 399), 'the outline inside the document');
    assert.ok(cut.outline.some((line) => line.open && line.every((p) => p.x === 399)), 'the edge where the mask meets it');
    // A plain box across the edge has the outline of the box that is left.
    app.brushEngine.fillRect(app.activeLayer(), 350, 10, 40, 30, { r: 1, g: 0, b: 0, a: 1 });
    app.setSelection({ x: 350, y: 10, w: 40, h: 30, mask: null, source: 'rect' });
    drag(app, [{ x: 360, y: 20 }, { x: 380, y: 20 }, { x: 400, y: 20 }]);
    const clipped = app.selection;
    assert.deepEqual([clipped.x, clipped.w], [390, 10]);
    assert.ok(clipped.outline.flat().every((p) => p.x >= 390 && p.x <= 400), 'the outline of the clipped box');
  } finally {
    for (const r of restore) r();
    tm.select('brush');
    app.setSelection(null);
  }
});

// Counts what crosses between the page and the GPU while `fn` runs: bytes read back, and bytes
// of pixel data uploaded into textures.
function gpuTraffic(app, fn) {
  const gl = app.compositor.renderer.getContext();
  const t = { read: 0, uploaded: 0 };
  const spy = (name, count) => {
    const f = gl[name];
    gl[name] = function (...args) { count(args); return f.apply(this, args); };
    return () => { delete gl[name]; };
  };
  const restore = [
    spy('readPixels', (a) => { t.read += a[2] * a[3] * 4; }),
    ...['texImage2D', 'texSubImage2D'].map((name) => spy(name, (a) => {
      const data = a.find((v) => ArrayBuffer.isView(v));
      if (data) t.uploaded += data.byteLength;
    })),
  ];
  try {
    fn();
  } finally {
    for (const r of restore) r();
  }
  return t;
}

// The lifted pixels stay on the GPU from the press to the drop: besides the history's snapshot
// only a block summary is read back and only the selection's one-byte mask uploaded; the
// selected pixels land as they were, translucent ones too, and the undo is exact.
test('a lifted move reads back only the snapshot and uploads only the mask; the pixels land exact', () => {
  const W = 300;
  const H = 200;
  const app = freshDocument(W, H, 'none');
  const engine = app.brushEngine;
  const layer = app.activeLayer();
  // The green block crosses the lasso's left edge; the rest of what is selected lies within it,
  // and wherever the lifted pixels land the layer is clear (so they land as they were).
  engine.fillRect(layer, 20, 40, 80, 70, { r: 0.2, g: 0.6, b: 0.3, a: 1 });
  engine.fillRect(layer, 60, 40, 30, 20, { r: 0.9, g: 0.1, b: 0.7, a: 0.3 });
  engine.fillRect(layer, 100, 90, 40, 5, { r: 0.1, g: 0.2, b: 1, a: 0.55 });
  engine.fillRect(layer, 200, 150, 40, 30, { r: 1, g: 0.5, b: 0, a: 0.8 });
  app.setSelection({ ...polygonSelection([{ x: 30, y: 20 }, { x: 170, y: 35 }, { x: 120, y: 150 }, { x: 50, y: 120 }]), source: 'lasso' });
  const sel = app.selection;
  const before = bytesOf(app).slice();
  const tm = app.toolManager;
  tm.select('move');
  const move = tm.tools.move;
  const [dx, dy] = [37, -11];
  const traffic = gpuTraffic(app, () => {
    move.onDown({ x: 100, y: 80 });
    for (let i = 1; i <= 4; i++) {
      move.onMove({ x: 100 + (dx * i) / 4, y: 80 + (dy * i) / 4 }, {}, true);
      app.renderNow();
    }
    move.onUp({ x: 100 + dx, y: 80 + dy });
  });
  try {
    assert.deepEqual(labels(app), ['Move selection']);
    assert.ok(traffic.read <= W * H * 4 + 4096, `read back ${traffic.read} bytes: the snapshot and a summary only`);
    assert.ok(traffic.uploaded <= sel.w * sel.h + 64, `uploaded ${traffic.uploaded} bytes: the one-byte mask only`);
    const after = bytesOf(app);
    let wrong = null;
    for (let y = 0; y < H && !wrong; y++) {
      for (let x = 0; x < W && !wrong; x++) {
        const from = selectionContains(sel, x - dx, y - dy) ? [x - dx, y - dy] : null;
        const want = from ? pixelAt(app, before, ...from) : selectionContains(sel, x, y) ? [0, 0, 0, 0] : pixelAt(app, before, x, y);
        const got = pixelAt(app, after, x, y);
        if (got.join() !== want.join()) wrong = `(${x}, ${y}): ${got} instead of ${want}`;
      }
    }
    assert.equal(wrong, null, 'every pixel where the move puts it');
    // The moved selection has the same mask: pressing on it again uploads nothing.
    const again = gpuTraffic(app, () => {
      move.onDown({ x: 120, y: 70 });
      move.onMove({ x: 125, y: 72 }, {}, true);
      app.renderNow();
      move.onUp({ x: 125, y: 72 });
    });
    assert.equal(again.uploaded, 0, 'no mask uploaded for the moved selection');
    assert.ok(app.history.undo());
    assert.ok(app.history.undo());
    assert.deepEqual(bytesOf(app), before, 'undo is exact');
    // Half a pixel further, each pixel lands halfway between where the whole shifts put it.
    const dropAt = (x) => {
      app.setSelection(sel);
      move.onDown({ x: 100, y: 80 });
      move.onMove({ x: 100 + x, y: 80 + dy }, {}, true);
      app.renderNow();
      move.onUp({ x: 100 + x, y: 80 + dy });
      const bytes = bytesOf(app).slice();
      app.history.undo();
      return bytes;
    };
    const [a, b, half] = [dropAt(dx), dropAt(dx + 1), dropAt(dx + 0.5)];
    const off = half.findIndex((v, i) => Math.abs(v - (a[i] + b[i]) / 2) > 1);
    assert.equal(off, -1, `resampled between the whole shifts (byte ${off})`);
  } finally {
    tm.select('brush');
    app.setSelection(null);
  }
});

test('a lasso whose boundary is too intricate is outlined within the budget, its mask kept exact', () => {
  const W = 4096;
  const lassos = {
    star: starLasso(100000, W / 2, W / 2, W / 2 - 1),
    zigzag: Array.from({ length: 100000 }, (_, i) => ({ x: (i * 37) % W, y: i % 2 ? W - 1 : 0 })),
  };
  for (const [name, points] of Object.entries(lassos)) {
    const raw = polygonSelection(points);
    const mask = raw.mask.slice();
    const sel = normalizeSelection({ ...raw, source: 'lasso' }, W, W);
    const count = sel.outline.reduce((n, line) => n + line.length, 0);
    assert.ok(count > 0 && count <= OUTLINE_BUDGET, `${name}: ${count} outline points`);
    assert.deepEqual(sel.mask, mask, `${name}: the mask as the core made it`);
    assert.equal(sel.outline.flat().every((p) => p.x >= sel.x && p.x <= sel.x + sel.w && p.y >= sel.y && p.y <= sel.y + sel.h), true);
  }
});

test('the ants drawn as one path of subpaths are the ants drawn polyline by polyline', () => {
  const outline = [
    [{ x: 3, y: 3 }, { x: 60, y: 3 }, { x: 60, y: 40 }, { x: 3, y: 40 }, { x: 3, y: 3 }],
    [{ x: 17, y: 11 }, { x: 33, y: 29 }, { x: 48, y: 12 }, { x: 17, y: 11 }],
    [{ x: 70, y: 5 }, { x: 95, y: 5 }],
  ];
  const canvasOf = () => {
    const c = document.createElement('canvas');
    c.width = 100;
    c.height = 50;
    return c.getContext('2d');
  };
  const one = canvasOf();
  strokeAnts(one, outlinePath(outline, () => new Path2D()), 1, null);
  const each = canvasOf();
  for (const line of outline) strokeAnts(each, outlinePath([line], () => new Path2D()), 1, null);
  const a = one.getImageData(0, 0, 100, 50).data;
  assert.ok(a.some((v) => v !== 0), 'something drawn');
  assert.deepEqual(a, each.getImageData(0, 0, 100, 50).data, 'each polyline starts its dash afresh');
});

// The wand floods the readback as it comes and keeps the flattening between clicks: each mask must
// be the one a fresh composite, converted to straight colour, gives, also after the layers change.
test('wand masks equal those of a fresh straight composite, before and after the layers change', () => {
  const app = freshDocument(61, 37, 'none');
  const c = app.compositor;
  const { width: W, height: H } = c;
  const paint = (layer, x, y, w, h, color) => app.brushEngine.fillRect(layer, x, y, w, h, color);
  const bottom = app.activeLayer();
  paint(bottom, 0, 0, 40, 37, { r: 0.2, g: 0.4, b: 0.9, a: 0.8 });
  const mid = app.addLayer('Mid');
  paint(mid, 10, 5, 30, 20, { r: 0.9, g: 0.3, b: 0.1, a: 0.5 });
  mid.blendMode = 1;
  mid.opacity = 0.7;
  const top = app.addLayer('Top');
  paint(top, 25, 12, 30, 20, { r: 0.6, g: 0.9, b: 0.3, a: 0.35 });
  top.blendMode = 2;
  const wand = app.toolManager.tools.wand;
  const record = (sel) => (sel ? [sel.x, sel.y, sel.w, sel.h, sel.mask ? Array.from(sel.mask) : null] : null);
  const expected = (source, x, y, tol) => {
    const data = c.readRegionStraight(source, 0, 0, W, H);
    const fill = floodFill({ data, width: W, height: H, bytes: 4 }, x, y, tol);
    const region = wandRegion(fill, fill.bounds);
    app.setSelection(region ? { ...region, source: 'wand' } : null);
    return record(app.selection);
  };
  const check = (what) => {
    for (const [x, y, tol] of [[2, 2, 0], [15, 10, 20], [30, 15, 60], [50, 30, 5], [58, 2, 0]]) {
      for (const merged of [true, false]) {
        app.state.wandSampleMerged = merged;
        app.state.wandTolerance = tol;
        app.setSelection(null);
        wand.onDown({ x, y });
        const got = record(app.selection);
        const lone = !merged && pixelAt(app, bytesOf(app), x, y)[3] !== 0;
        const source = lone ? app.activeLayer().target : c.composite(app.layers, { background: 'none' });
        assert.deepEqual(got, expected(source, x, y, tol), `${what}: (${x}, ${y}) tolerance ${tol} merged ${merged}`);
      }
    }
  };
  app.setActiveLayer(mid);
  check('first clicks');
  check('the same document again');
  paint(top, 0, 0, 20, 10, { r: 1, g: 1, b: 1, a: 0.5 });
  check('after painting the top layer');
  mid.opacity = 0.3;
  bottom.visible = false;
  check('after changing opacity and visibility');
  bottom.visible = true;
  app.state.wandSampleMerged = true;
  app.state.wandTolerance = 32;
  app.setSelection(null);
});

// Pixels of the ants layer with any ink, as a set of canvas pixel indices.
function inkOf(ctx) {
  const { width, height } = ctx.canvas;
  const data = ctx.getImageData(0, 0, width, height).data;
  const ink = new Uint8Array(width * height);
  for (let i = 0; i < ink.length; i++) ink[i] = data[i * 4 + 3] > 0 ? 1 : 0;
  return { ink, width, height };
}

// Inked pixels of a that have no inked pixel of b within r pixels.
function inkAway(a, b, r) {
  let away = 0;
  for (let y = 0; y < a.height; y++) {
    for (let x = 0; x < a.width; x++) {
      if (!a.ink[y * a.width + x]) continue;
      let near = false;
      for (let j = Math.max(0, y - r); j <= Math.min(a.height - 1, y + r) && !near; j++) {
        for (let i = Math.max(0, x - r); i <= Math.min(a.width - 1, x + r) && !near; i++) near = b.ink[j * b.width + i] === 1;
      }
      if (!near) away++;
    }
  }
  return away;
}

// A dropped selection draws the path it was drawn with, shifted (a new path is slow to draw the
// first time), cut at the document's edge with that edge added: the picture of its own outline.
test('a dropped selection is drawn from the path it had, shifted and cut at the edge, as its own outline looks', async () => {
  const app = freshDocument(400, 300, 'none');
  const tm = app.toolManager;
  app.brushEngine.fillRect(app.activeLayer(), 100, 60, 200, 180, { r: 0, g: 0.5, b: 0, a: 1 });
  app.setSelection({ ...polygonSelection(starLasso(3000, 200, 150, 120)), source: 'lasso' });
  await nextFrame();
  const made = { count: 0 };
  const RealPath = window.Path2D;
  window.Path2D = class Counted extends RealPath {
    constructor(...args) { super(...args); made.count++; }
  };
  const fresh = () => {
    tm.clearToDocument(tm.antsCtx);
    strokeAnts(tm.antsCtx, outlinePath(app.selection.outline, () => new RealPath()), app.zoom, null);
    return inkOf(tm.antsCtx);
  };
  try {
    tm.select('move');
    // Inside, then across the right edge, across the bottom, and back inside.
    for (const [dx, dy, paths] of [[30, 10, 0], [120, 0, 1], [-40, 60, 1], [-150, -90, 0]]) {
      made.count = 0;
      drag(app, [{ x: 200, y: 150 }, { x: 200 + dx / 2, y: 150 + dy / 2 }, { x: 200 + dx, y: 150 + dy }]);
      assert.equal(made.count, paths, `${dx}, ${dy}: paths made (${paths ? 'the edge cut' : 'none'})`);
      tm.drawAnts();
      const drawn = inkOf(tm.antsCtx);
      const own = fresh();
      assert.ok(drawn.ink.some((v) => v), `${dx}, ${dy}: drawn`);
      assert.equal(inkAway(drawn, own, 2), 0, `${dx}, ${dy}: nothing drawn away from the outline`);
      assert.equal(inkAway(own, drawn, 2), 0, `${dx}, ${dy}: all the outline drawn`);
    }
  } finally {
    window.Path2D = RealPath;
    tm.select('brush');
    app.setSelection(null);
  }
});
