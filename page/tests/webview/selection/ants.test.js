import { test, assert } from '../../harness.js';
import { freshDocument, drag, pointer } from '../app/fixture.js';
import { polygonSelection, antsBitmap } from '../../../src/selection/selection.js';
import { outlinePath, strokeAnts } from '../../../src/selection/ants.js';

const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

// Consecutive vertices almost opposite on a circle: an outline of many sharp corners.
function starLasso(n, cx, cy, r) {
  return Array.from({ length: n }, (_, i) => {
    const t = (((i * (n / 2 - 1)) % n) / n) * 2 * Math.PI;
    return { x: cx + Math.cos(t) * r, y: cy + Math.sin(t) * r };
  });
}

// The ants layer's bitmap as it is, and as stroking the current outline with the layer's own
// transform, shifted by offset, draws it.
function shownAndStroked(app, offset) {
  const src = app.toolManager.antsCtx;
  const { width, height } = src.canvas;
  const c = document.createElement('canvas');
  c.width = width;
  c.height = height;
  const ref = c.getContext('2d');
  ref.setTransform(src.getTransform());
  strokeAnts(ref, outlinePath(app.selection.outline, () => new Path2D()), app.zoom, offset);
  return { shown: src.getImageData(0, 0, width, height).data, stroked: ref.getImageData(0, 0, width, height).data };
}

// How the two pictures differ: the largest difference of a premultiplied byte (a colour byte of a
// nearly clear pixel says little), and the summed alpha of each.
function difference({ shown, stroked }) {
  let max = 0;
  let a = 0;
  let b = 0;
  for (let i = 0; i < shown.length; i += 4) {
    const sa = shown[i + 3];
    const ta = stroked[i + 3];
    for (let k = 0; k < 3; k++) max = Math.max(max, Math.abs(Math.round((shown[i + k] * sa - stroked[i + k] * ta) / 255)));
    max = Math.max(max, Math.abs(sa - ta));
    a += sa;
    b += ta;
  }
  return { max, alpha: a, strokedAlpha: b };
}

// The canvas itself strokes a slanted edge one level of alpha apart at two whole-pixel positions:
// that much is the same picture.
const SAME = 1;
const same = (d, what) => assert.ok(d.max <= SAME, `${what} (differs by ${d.max})`);

// Counts the strokes and bitmap draws made on the ants layer while `fn` runs.
async function countedDraws(app, fn) {
  const ctx = app.toolManager.antsCtx;
  const n = { strokes: 0, images: 0 };
  ctx.stroke = function stroke(...args) { n.strokes++; return CanvasRenderingContext2D.prototype.stroke.apply(this, args); };
  ctx.drawImage = function drawImage(...args) { n.images++; return CanvasRenderingContext2D.prototype.drawImage.apply(this, args); };
  try {
    await fn(n);
  } finally {
    delete ctx.stroke;
    delete ctx.drawImage;
  }
  return n;
}

function cleanUp(app) {
  app.selectionDragOffset = null;
  app.toolManager.select('brush');
  app.toolManager.abortPointer();
  app.setSelection(null);
  app.setZoom(1);
}

// The first frame of a drag is stroked; from the second on the outline comes from the bitmap.
test('a drag shows its outline from one bitmap, pixel for pixel the outline stroked at the offset', async () => {
  const app = freshDocument(400, 300);
  const tm = app.toolManager;
  app.setSelection({ ...polygonSelection(starLasso(3000, 200, 150, 140)), source: 'lasso' });
  await nextFrame();
  const made = antsBitmap.made;
  try {
    tm.select('move');
    const moves = [{ x: 200, y: 150 }, { x: 210, y: 150 }, { x: 231, y: 143 }];
    const n = await countedDraws(app, async () => {
      drag(app, moves, { release: false });
      await nextFrame();
      assert.deepEqual(app.selectionDragOffset, { x: 31, y: -7 });
      const d = difference(shownAndStroked(app, app.selectionDragOffset));
      assert.ok(d.alpha > 0, 'the outline is shown');
      same(d, 'the bitmap is the stroked outline');
      for (const p of [{ x: 150, y: 190 }, { x: 120, y: 100 }]) {
        pointer(app, 'pointermove', p);
        await nextFrame();
        same(difference(shownAndStroked(app, app.selectionDragOffset)), `at ${p.x}, ${p.y}`);
      }
    });
    assert.equal(n.strokes, 2, 'the first frame stroked, dark then light, and no other');
    assert.equal(n.images, 2, 'the bitmap placed once a frame after it');
    assert.equal(antsBitmap.made - made, 1, 'stroked once into the bitmap');
    // Off whole canvas pixels the bitmap is resampled where the stroke is rasterised afresh at the
    // fraction: a bilinear resample moves less than half of a pixel's value into its neighbour,
    // and the spread-out stroke's two overlapping layers add up to a few percent more alpha.
    app.setZoom(1.5);
    for (const offset of [{ x: 7.3, y: -4.6 }, { x: -20.5, y: 11.25 }]) {
      app.selectionDragOffset = offset;
      const drawn = await countedDraws(app, () => tm.drawAnts());
      assert.deepEqual([drawn.strokes, drawn.images], [0, 1], 'from the bitmap');
      const d = difference(shownAndStroked(app, offset));
      assert.ok(d.max < 128, `only antialiasing differs (${d.max})`);
      assert.near(d.alpha / d.strokedAlpha, 1, 0.04);
    }
    // A drag given up keeps its selection: the bitmap goes all the same.
    app.selectionDragOffset = tm.tools.move.offset;
    const sel = app.selection;
    tm.cancelGesture();
    await nextFrame();
    assert.equal(app.selection, sel);
    assert.equal(antsBitmap.canvas, null, 'the bitmap is given back when the drag ends');
    // A small selection's bitmap too.
    app.setZoom(1);
    app.setSelection({ x: 100, y: 100, w: 100, h: 80, mask: null, source: 'rect' });
    app.selectionDragOffset = { x: 3, y: 2 };
    tm.drawAnts();
    tm.drawAnts();
    assert.ok(antsBitmap.canvas, 'a bitmap of it');
    same(difference(shownAndStroked(app, app.selectionDragOffset)), 'a small outline');
  } finally {
    cleanUp(app);
  }
});

// The stage shows 800 × 600 of a 1600 × 1200 document: the rectangle lies right of the overlay
// at the press and is dragged into it.
test('an outline outside the overlay at the press appears when dragged into view', async () => {
  const app = freshDocument(1600, 1200);
  const tm = app.toolManager;
  app.stage.scrollLeft = 0;
  app.stage.scrollTop = 0;
  app.updateOverlay();
  app.setSelection({ x: 1000, y: 100, w: 200, h: 120, mask: null, source: 'rect' });
  await nextFrame();
  try {
    assert.ok(tm.antsCtx.canvas.width < 1000, 'the overlay ends left of the rectangle');
    tm.select('move');
    drag(app, [{ x: 700, y: 150 }, { x: 200, y: 200 }], { release: false });
    await nextFrame();
    const n = await countedDraws(app, () => tm.drawAnts());
    assert.equal(n.strokes, 0, 'drawn from the bitmap');
    const d = difference(shownAndStroked(app, { x: -500, y: 50 }));
    assert.ok(d.alpha > 0, 'the rectangle is in view');
    same(d, 'the rectangle dragged in');
  } finally {
    tm.cancelGesture();
    cleanUp(app);
  }
});

// Each step changes what the outline looks like on the canvas during one drag; the frame after
// it must show the outline as it now is.
test('a change of zoom, view, canvas size or selection during a drag shows no stale bitmap', async () => {
  const app = freshDocument(900, 700);
  const tm = app.toolManager;
  const stage = app.stage;
  const width = stage.style.width;
  const star = { ...polygonSelection(starLasso(800, 300, 250, 200)), source: 'lasso' };
  const scroll = (x, y) => {
    stage.scrollLeft = x;
    stage.scrollTop = y;
    app.updateOverlay();
  };
  // Each step changes one thing the bitmap was made for, as far as a step can.
  const steps = [
    ['position', () => scroll(400, 300)],
    ['canvas size', () => { stage.style.width = '640px'; app.updateOverlay(); }],
    ['selection', () => app.setSelection({ ...polygonSelection(starLasso(800, 330, 260, 190)), source: 'lasso' })],
    ['back to the top', () => scroll(0, 0)],
    ['scale', () => { app.setZoom(1.25); scroll(0, 0); }],
    ['zoom out', () => app.setZoom(0.5)],
  ];
  try {
    app.setSelection(star);
    scroll(0, 0);
    await nextFrame();
    app.selectionDragOffset = { x: 12, y: 8 };
    tm.drawAnts();
    tm.drawAnts();
    assert.ok(antsBitmap.canvas, 'a bitmap before the steps');
    for (const [name, step] of steps) {
      const made = antsBitmap.made;
      step();
      await nextFrame();
      tm.drawAnts();
      assert.equal(antsBitmap.made - made, 1, `${name}: the bitmap stroked again`);
      const d = difference(shownAndStroked(app, app.selectionDragOffset));
      assert.ok(d.alpha > 0, `${name}: an outline shown`);
      if (app.zoom === 1) same(d, `${name}: the outline as it now is`);
      else {
        // Scaled, the same outline point lands on other canvas coordinates in the bitmap than on
        // the layer, and its rounding there moves the antialiasing by a step here and there; a
        // stale bitmap would differ by whole lines.
        assert.ok(d.max <= 64, `${name}: the outline as it now is (${d.max})`);
        assert.near(d.alpha / d.strokedAlpha, 1, 0.01);
      }
    }
    app.setSelection(null);
    assert.equal(antsBitmap.canvas, null, 'given back with the selection');
  } finally {
    stage.style.width = width;
    cleanUp(app);
  }
});

// Zoomed in, a bitmap of the whole extent would cost too much to make, or more than a GPU takes
// on a side: the outline is stroked on the layer as without a drag, and the bitmap made for the
// zoom before goes.
test('an outline too large for a bitmap is stroked at the offset instead', async () => {
  const cases = [
    ['zoomed far in', [1200, 1000], { x: 10, y: 10, w: 1100, h: 900 }, 8],
    ['many times the view', [2000, 1500], { x: 10, y: 10, w: 1900, h: 1400 }, 1],
    ['longer than a side may be', [1200, 100], { x: 10, y: 10, w: 1100, h: 8 }, 8],
  ];
  const offset = { x: 3, y: 2 };
  for (const [name, [w, h], box, zoom] of cases) {
    const app = freshDocument(w, h);
    const tm = app.toolManager;
    try {
      app.selectionDragOffset = offset;
      app.setSelection({ ...box, mask: null, source: 'rect' });
      app.setZoom(0.5);
      tm.drawAnts();
      tm.drawAnts();
      assert.ok(antsBitmap.canvas, `${name}: a bitmap zoomed out`);
      app.setZoom(zoom);
      app.stage.scrollLeft = 0;
      app.stage.scrollTop = 0;
      app.updateOverlay();
      const n = await countedDraws(app, () => nextFrame());
      assert.deepEqual([n.strokes, n.images], [2, 0], `${name}: stroked, dark then light`);
      assert.equal(antsBitmap.canvas, null, `${name}: no bitmap`);
      const d = difference(shownAndStroked(app, offset));
      assert.ok(d.alpha > 0, `${name}: an edge in view`);
      assert.equal(d.max, 0, `${name}: stroked as the reference is`);
    } finally {
      cleanUp(app);
    }
  }
});
