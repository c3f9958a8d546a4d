// A move drag on a 4096 × 4096 document, inside a 100,000-point star lasso and with no selection:
// the gesture as an agent's tool_gesture runs it (every move in one task), the GPU work it leaves
// queued behind its answer, and the drag as a person's frames show it.
import { fixtureApp } from '../../tests/webview/app/fixture.js';
import { polygonSelection, antsBitmap } from '../../src/selection/selection.js';
import { outlinePath, strokeAnts } from '../../src/selection/ants.js';

const W = 4096;
const MOVES = 2000;
const FRAMES = 20;
const ms = (v) => v.toFixed(1);
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];

// Waits for the GPU: a one-pixel read cannot return before the queued passes have run.
function gpuSync(app) {
  const gl = app.compositor.renderer.getContext();
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
}

// Consecutive vertices almost opposite on a circle: every edge nearly a diameter.
function starLasso(n, cx, cy, r) {
  return Array.from({ length: n }, (_, i) => {
    const t = (((i * (n / 2 - 1)) % n) / n) * 2 * Math.PI;
    return { x: cx + Math.cos(t) * r, y: cy + Math.sin(t) * r };
  });
}

const pathPoint = (i, n) => ({ x: W / 2 + (300 * i) / n, y: W / 2 + 120 * Math.sin((i / n) * 6.283) });

// Press, moves and release straight through the tool, as the agent's gesture drives it.
function gesture(app) {
  const tm = app.toolManager;
  tm.select('move');
  const tool = tm.tools.move;
  const points = Array.from({ length: MOVES }, (_, i) => pathPoint(i, MOVES));
  const t0 = performance.now();
  tm.pointerDown = true;
  tool.onDown(points[0], {});
  for (let i = 1; i < MOVES; i++) tool.onMove(points[i], {}, true, points[i - 1]);
  tm.pointerDown = false;
  tool.onUp(points[MOVES - 1], {});
  const answered = performance.now() - t0;
  gpuSync(app);
  const drained = performance.now() - t0 - answered;
  const t1 = performance.now();
  app.renderNow();
  gpuSync(app);
  return { answered, drained, frame: performance.now() - t1 };
}

// A person's drag: a few moves a frame, each frame drawn and waited for.
function frames(app) {
  const tm = app.toolManager;
  tm.select('move');
  const tool = tm.tools.move;
  const times = [];
  tm.pointerDown = true;
  tool.onDown(pathPoint(0, FRAMES * 4), {});
  for (let f = 0; f < FRAMES; f++) {
    const t0 = performance.now();
    for (let k = 1; k <= 4; k++) tool.onMove(pathPoint(f * 4 + k, FRAMES * 4), {}, true, null);
    app.renderNow();
    gpuSync(app);
    times.push(performance.now() - t0);
  }
  tm.pointerDown = false;
  tool.onUp(pathPoint(FRAMES * 4, FRAMES * 4), {});
  gpuSync(app);
  return median(times);
}

// The preview alone, drawn and waited for, at a whole offset and a fractional one.
function previewPasses(app) {
  const tm = app.toolManager;
  tm.select('move');
  const tool = tm.tools.move;
  tool.onDown(pathPoint(0, 1), {});
  const figures = [];
  for (const [dx, dy] of [[37, -11], [37.5, -11.25]]) {
    tool.offset.x = dx;
    tool.offset.y = dy;
    tool.drawMoved();
    gpuSync(app);
    const times = [];
    for (let i = 0; i < 9; i++) {
      const t0 = performance.now();
      tool.drawMoved();
      gpuSync(app);
      times.push(performance.now() - t0);
    }
    figures.push(median(times));
  }
  tool.deactivate();
  return figures;
}

// The ants of a drag inside the selection, one frame's draw each, finished: stroked again at
// the offset, as each frame did before the bitmap (its draw refused), and placed from the
// bitmap; and the second frame, which makes the bitmap (the first is stroked). A one-pixel copy read from a canvas of
// its own waits for the ants layer without reading it back (reads would turn the web view's
// layer into a slower, unaccelerated one).
function antsDuringDrag(app) {
  const tm = app.toolManager;
  const probe = document.createElement('canvas').getContext('2d');
  const finish = () => {
    probe.drawImage(tm.antsCanvas, 0, 0, 1, 1, 0, 0, 1, 1);
    probe.getImageData(0, 0, 1, 1);
  };
  const offset = { x: 0, y: 0 };
  const frame = () => {
    const t0 = performance.now();
    tm.drawAnts();
    finish();
    return performance.now() - t0;
  };
  const frames = () => median(Array.from({ length: FRAMES }, (_, i) => {
    offset.x = 3 * (i + 1);
    offset.y = i + 1;
    return frame();
  }));
  tm.drawAnts();
  finish();
  app.selectionDragOffset = offset;
  antsBitmap.draw = () => false;
  // The layer's first few dozen strokes after it was sized run slower in the web view: warm up.
  frames();
  const stroked = frames();
  delete antsBitmap.draw;
  offset.x = 1;
  frame(); // a drag's first frame is stroked
  offset.x = 2;
  const made = frame();
  const size = antsBitmap.canvas ? `${antsBitmap.canvas.width}x${antsBitmap.canvas.height}` : null;
  const fromBitmap = frames();
  app.selectionDragOffset = null;
  tm.drawAnts();
  return { stroked, made, fromBitmap, size, layer: `${tm.antsCanvas.width}x${tm.antsCanvas.height}` };
}

export async function run(report) {
  const app = fixtureApp();
  app.newDocument(W, W);
  app.brushEngine.fillRect(app.activeLayer(), W / 4, W / 4, W / 2, W / 2, { r: 0.2, g: 0.6, b: 0.3, a: 1 });
  app.renderNow();
  gpuSync(app);
  const t0 = performance.now();
  const star = { ...polygonSelection(starLasso(100000, W / 2, W / 2, W / 2 - 1)), source: 'lasso' };
  app.setSelection(star);
  report(`move ${W}x${W}: 100,000-point star lasso selected in ${ms(performance.now() - t0)} ms ` +
    `(${app.selection.outline.reduce((n, l) => n + l.length, 0)} outline points)`);
  for (const zoom of [app.zoom, 1]) {
    app.setZoom(zoom);
    const a = antsDuringDrag(app);
    const after = a.size
      ? `from the bitmap ${ms(a.fromBitmap)} ms; the second frame, which makes the ${a.size} bitmap, ${ms(a.made)} ms`
      : `stroked still ${ms(a.fromBitmap)} ms (no bitmap: too large)`;
    report(`move ${W}x${W} inside the star at zoom ${zoom.toFixed(3)}, the ants a frame of a drag on a ${a.layer} layer ` +
      `(median of ${FRAMES}): before, stroked at the offset ${ms(a.stroked)} ms; now ${after}`);
  }
  for (const [what, sel] of [['no selection', null], ['inside the star', star]]) {
    app.setSelection(sel);
    app.renderNow();
    gpuSync(app);
    const g = gesture(app);
    report(`move ${W}x${W} ${what}, ${MOVES}-point gesture: answered after ${ms(g.answered)} ms, ` +
      `GPU work left behind it ${ms(g.drained)} ms, next frame ${ms(g.frame)} ms`);
    app.history.undo();
    app.setSelection(sel);
    report(`move ${W}x${W} ${what}, a person's drag: ${ms(frames(app))} ms a frame (median of ${FRAMES}, 4 moves each)`);
    app.history.undo();
  }
  app.setSelection(star);
  const [whole, fraction] = previewPasses(app);
  report(`move ${W}x${W} inside the star, the preview alone: ${ms(whole)} ms at a whole offset, ` +
    `${ms(fraction)} ms at a fractional one (median of 9)`);
  app.setSelection(null);
  app.toolManager.select('brush');
  app.newDocument(1024, 704);
}
