// The magic wand step by step, and what a selection adds to a stroke, at two document sizes.
import { fixtureApp } from '../../tests/webview/app/fixture.js';
import { floodFill } from '../../src/selection/raster.js';
import { wandRegion, normalizeSelection, polygonSelection, selectionMaskTexture } from '../../src/selection/selection.js';
import { outlinePath, strokeAnts } from '../../src/selection/ants.js';

const SIZES = [[1024, 704], [4096, 4096]];
const ms = (v) => v.toFixed(1);
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];

function gpuSync(app) {
  const gl = app.compositor.renderer.getContext();
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
}

// Three layers; the white background shows around scattered blocks, so the wand's region covers
// most of the document and has many holes to trace.
function documentOf(app, w, h) {
  app.newDocument(w, h);
  const a = app.addLayer('A');
  const b = app.addLayer('B');
  const step = Math.round(w / 16);
  for (let y = step / 2; y < h - step; y += step) {
    for (let x = step / 2; x < w - step; x += step) {
      app.brushEngine.fillRect((x / step) % 2 ? a : b, x, y, step / 3, step / 3, { r: 0.8, g: 0.2, b: 0.1, a: 1 });
    }
  }
  app.renderNow();
  gpuSync(app);
}

function wandFigures(app, w, h, report) {
  const c = app.compositor;
  const reps = w * h > 4e6 ? 3 : 7;
  const steps = { composite: [], fill: [], crop: [], trace: [], total: [] };
  for (let i = 0; i < reps; i++) {
    let t = performance.now();
    const lap = (k) => {
      const now = performance.now();
      steps[k].push(now - t);
      t = now;
    };
    const start = t;
    const target = c.composite(app.layers, { background: 'none' });
    gpuSync(app);
    lap('composite');
    const image = c.pixelsOnDemand(target);
    const fill = floodFill(image, 1, 1, 32);
    c.bytes.give(image.data);
    lap('fill');
    const region = wandRegion(fill, fill.bounds);
    lap('crop');
    const sel = normalizeSelection({ ...region, source: 'wand' }, w, h);
    lap('trace');
    steps.total.push(t - start);
    if (i === 0) report(`wand ${w}x${h}: region ${sel.w}x${sel.h}, ${sel.outline.length} outline polylines`);
  }
  app.state.wandSampleMerged = true;
  const wand = app.toolManager.tools.wand;
  const click = (at) => {
    app.setSelection(null);
    const t0 = performance.now();
    wand.onDown(at);
    return performance.now() - t0;
  };
  // Again on the same document: the kept flattening serves; after an edit it is made again. The
  // large region is the white around the blocks, the small one a block.
  const step = Math.round(w / 16);
  const large = { x: 1, y: 1 };
  const small = { x: step / 2 + step / 6, y: step / 2 + step / 6 };
  const times = { again: [], edited: [], smallAgain: [], smallEdited: [] };
  let smallSize = '';
  for (let i = 0; i < reps; i++) {
    const edit = () => app.brushEngine.fillRect(app.layers[1], w - 2, h - 2, 1, 1, { r: i / reps, g: 0, b: 0, a: 1 });
    edit();
    times.edited.push(click(large));
    times.again.push(click(large));
    edit();
    times.smallEdited.push(click(small));
    times.smallAgain.push(click(small));
    smallSize = `${app.selection.w}x${app.selection.h}`;
  }
  report(`wand ${w}x${h} (median of ${reps}): composite ${ms(median(steps.composite))} ms, fill with the rows it reads ` +
    `${ms(median(steps.fill))} ms, mask crop ${ms(median(steps.crop))} ms, tracing ${ms(median(steps.trace))} ms; ` +
    `sum ${ms(median(steps.total))} ms; whole wand click ${ms(median(times.again))} ms again on the same document, ` +
    `${ms(median(times.edited))} ms right after an edit; on a small region (${smallSize}) ${ms(median(times.smallAgain))} ms ` +
    `again, ${ms(median(times.smallEdited))} ms after an edit (the same regions with cv2.floodFill: page/bench/peers.py)`);
  app.setSelection(null);
}

// Median time of one pointer move of a brush stroke (segment, preview, frame), per stroke.
function strokeMoves(app, w, h) {
  const brush = app.toolManager.tools.brush;
  const moves = [];
  const N = 120;
  const at = (i) => ({ x: w * (0.2 + 0.6 * (i / N)), y: h * (0.5 + 0.2 * Math.sin(i / 10)) });
  brush.onDown(at(0));
  for (let i = 1; i <= N; i++) {
    const t0 = performance.now();
    brush.onMove(at(i), {}, true, at(i - 1));
    app.renderNow();
    gpuSync(app);
    moves.push(performance.now() - t0);
  }
  brush.onUp(at(N));
  app.history.undo();
  return median(moves);
}

function strokeFigures(app, w, h, report) {
  app.toolManager.select('brush');
  app.setActiveLayer(app.layers[1]);
  app.state.size = 40;
  app.setSelection(null);
  const plain = [];
  const masked = [];
  const lasso = [];
  for (let i = 0; i < 24; i++) {
    const a = (i / 24) * Math.PI * 2;
    lasso.push({ x: w / 2 + Math.cos(a) * w * 0.4, y: h / 2 + Math.sin(a) * h * 0.4 });
  }
  const sel = { ...polygonSelection(lasso), source: 'lasso' };
  let build = 0;
  for (let round = 0; round < 3; round++) {
    app.setSelection(null);
    plain.push(strokeMoves(app, w, h));
    app.setSelection(sel);
    const t0 = performance.now();
    selectionMaskTexture(app.compositor, app.selection);
    build = performance.now() - t0;
    masked.push(strokeMoves(app, w, h));
  }
  const p = median(plain);
  const m = median(masked);
  report(`stroke segment ${w}x${h}: ${ms(p)} ms without a selection, ${ms(m)} ms inside a lasso (${(m / p).toFixed(2)}x); ` +
    `the selection's mask texture is built once per selection: ${ms(build)} ms`);
  app.setSelection(null);
}

// A lasso dragged through n random points of the document, as a synthesized gesture delivers it:
// every move at once, with no frame between. The moves (path drawing) and the release (polygon
// mask, outline) are timed apart.
function lassoFigures(app, n, report) {
  const { width: w, height: h } = app.compositor;
  const lasso = app.toolManager.tools.lasso;
  app.toolManager.select('lasso');
  let seed = 7;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const points = Array.from({ length: n }, () => ({ x: random() * w, y: random() * h }));
  const t0 = performance.now();
  lasso.onDown(points[0]);
  for (let i = 1; i < n; i++) lasso.onMove(points[i], {}, true, points[i - 1]);
  const t1 = performance.now();
  lasso.onUp(points[n - 1]);
  const t2 = performance.now();
  report(`lasso of ${n} random points ${w}x${h}: moves ${ms(t1 - t0)} ms (${((t1 - t0) * 1000 / n).toFixed(1)} µs a point), ` +
    `release ${ms(t2 - t1)} ms; selection ${app.selection?.w}x${app.selection?.h}`);
  app.setSelection(null);
  app.toolManager.select('brush');
}

// Lassos of 100,000 vertices at 4096 × 4096 (the square for comparison), step by step: the core's
// mask, the outline (traced from a halved mask where the boundary is too long), its path, and one
// drawing of the ants over a view of the whole document.
function outlineFigures(report) {
  const W = 4096;
  const n = 100000;
  let seed = 11;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const lassos = {
    square: [{ x: 0, y: 0 }, { x: W, y: 0 }, { x: W, y: W }, { x: 0, y: W }],
    star: Array.from({ length: n }, (_, i) => {
      const t = (((i * (n / 2 - 1)) % n) / n) * 2 * Math.PI;
      return { x: W / 2 + Math.cos(t) * (W / 2 - 1), y: W / 2 + Math.sin(t) * (W / 2 - 1) };
    }),
    zigzag: Array.from({ length: n }, (_, i) => ({ x: (i * 37) % W, y: i % 2 ? W - 1 : 0 })),
    random: Array.from({ length: n }, () => ({ x: random() * W, y: random() * W })),
  };
  const view = 900;
  const ctx = Object.assign(document.createElement('canvas'), { width: view, height: view }).getContext('2d');
  ctx.setTransform(view / W, 0, 0, view / W, 0, 0);
  for (const [name, points] of Object.entries(lassos)) {
    let t = performance.now();
    const lap = () => {
      const now = performance.now();
      const ms = now - t;
      t = now;
      return ms.toFixed(0);
    };
    const raw = polygonSelection(points);
    const mask = lap();
    const sel = normalizeSelection({ ...raw, source: 'lasso' }, W, W);
    const outline = lap();
    const path = outlinePath(sel.outline, () => new Path2D());
    const build = lap();
    ctx.clearRect(0, 0, W, W);
    strokeAnts(ctx, path, view / W, null);
    ctx.getImageData(0, 0, 1, 1);
    const draw = lap();
    const count = sel.outline.reduce((k, line) => k + line.length, 0);
    report(`lasso ${name} ${W}x${W}: mask ${mask} ms, outline ${outline} ms (${sel.outline.length} polylines, ${count} points), ` +
      `path ${build} ms, ants drawn once ${draw} ms`);
  }
}

export async function run(report) {
  outlineFigures(report);
  const app = fixtureApp();
  app.newDocument(1024, 704);
  for (const n of [6000, 50000]) lassoFigures(app, n, report);
  for (const [w, h] of SIZES) {
    documentOf(app, w, h);
    wandFigures(app, w, h, report);
    strokeFigures(app, w, h, report);
  }
  app.newDocument(1024, 704);
}
