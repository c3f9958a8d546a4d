// Brush strokes and fills through the tool manager on a 10-layer document, beside a bare echo of
// the same byte counts through the core endpoint.
import { bucketFilled, callNativeCore } from '../../src/core/native-core.js';
import { fixtureApp } from '../../tests/webview/app/fixture.js';

const SIZES = [[1024, 704], [4096, 4096]];
const LAYERS = 10;
const POINTS = 200;

const ms = (v) => v.toFixed(2);

function stats(samples) {
  const s = [...samples].sort((a, b) => a - b);
  const mean = s.reduce((a, b) => a + b, 0) / s.length;
  return { mean, median: s[Math.floor(s.length / 2)], p95: s[Math.floor(s.length * 0.95)], max: s[s.length - 1] };
}

// Waits for the GPU: a one-pixel read cannot return before the queued passes have run.
function gpuSync(app) {
  const gl = app.compositor.renderer.getContext();
  const px = new Uint8Array(4);
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
}

function event(app, x, y) {
  const R = document.getElementById('gl-canvas').getBoundingClientRect();
  return {
    button: 0,
    pointerId: 1,
    shiftKey: false,
    clientX: R.left + (x / app.compositor.width) * R.width,
    clientY: R.top + (y / app.compositor.height) * R.height,
  };
}

// painted: every layer holds some paint (new layers are blank, and blank layers cost no pass).
function documentOf(app, w, h, painted) {
  app.newDocument(w, h);
  for (let i = 1; i < LAYERS; i++) {
    const layer = app.addLayer();
    if (painted) app.brushEngine.fillRect(layer, (i * w) / 20, (i * h) / 20, w / 8, h / 8, { r: i / LAYERS, g: 0.3, b: 0.6, a: 0.8 });
  }
  app.setActiveLayer(app.layers[4]);
  app.renderNow();
  gpuSync(app);
}

function strokeFigures(app, w, h, report, kind) {
  const tm = app.toolManager;
  tm.select('brush');
  const points = [];
  for (let i = 0; i < POINTS; i++) {
    const t = i / (POINTS - 1);
    points.push(event(app, w * (0.1 + 0.8 * t), h * (0.5 + 0.3 * Math.sin(t * 6.283))));
  }
  const moves = [];
  // Each move is handled and drawn as the next frame would draw it.
  tm.handleDown(points[0]);
  for (let i = 1; i < POINTS; i++) {
    const t0 = performance.now();
    tm.handleMove(points[i]);
    app.renderNow();
    gpuSync(app);
    moves.push(performance.now() - t0);
  }
  // The release's parts: the history snapshot, the commit, the frame that shows it.
  const history = app.history;
  const push = history.push;
  let snapshot = 0;
  history.push = function (...args) {
    const t = performance.now();
    push.apply(this, args);
    snapshot = performance.now() - t;
  };
  const t0 = performance.now();
  try {
    tm.handleUp(points[POINTS - 1]);
  } finally {
    history.push = push;
  }
  gpuSync(app);
  const t1 = performance.now();
  app.renderNow();
  gpuSync(app);
  const release = performance.now() - t0;
  const m = stats(moves);
  report(`stroke ${w}x${h} ${LAYERS} ${kind} layers: pointer move mean ${ms(m.mean)} ms, median ${ms(m.median)}, p95 ${ms(m.p95)}, max ${ms(m.max)}; ` +
    `release ${ms(release)} ms = history snapshot ${ms(snapshot)} + commit ${ms(t1 - t0 - snapshot)} + frame ${ms(performance.now() - t1)}`);
}

function echo(bytes, w, h) {
  // crop_mask of the whole buffer read as a mask 4·w wide: the same request and reply sizes as a
  // fill, with a plain copy as the work.
  return callNativeCore('crop_mask', [4 * w, 0, 0, 4 * w, h], [bytes]);
}

// Fills and echoes alternate, so a busy machine weighs on both alike.
async function fillFigures(app, w, h, report, kind) {
  const tm = app.toolManager;
  tm.select('fill');
  const fill = tm.tools.fill;
  // The echo carries bytes like the fill's: the layer's own pixels.
  const bytes = app.compositor.readPixels(app.activeLayer().target);
  const reps = w * h > 4e6 ? 3 : 7;
  const fills = [];
  const frames = [];
  const echoes = [];
  for (let i = 0; i < reps; i++) {
    app.setColor({ r: i / reps, g: 0.5, b: 0.2, a: 1 });
    const t0 = performance.now();
    fill.onDown({ x: 1, y: 1 });
    // A large fill runs once its busy cue is on screen (a frame or so later).
    await fill.pending;
    gpuSync(app);
    const t1 = performance.now();
    app.renderNow();
    gpuSync(app);
    const t2 = performance.now();
    echo(bytes, w, h);
    echoes.push(performance.now() - t2);
    fills.push(t1 - t0);
    frames.push(t2 - t1);
  }
  const f = stats(fills).median;
  const e = stats(echoes).median;
  report(`fill ${w}x${h} ${LAYERS} ${kind} layers: ${ms(f)} ms (median of ${reps}; the next frame ${ms(stats(frames).median)} ms more); bare echo of ${(w * h * 4 / 1048576).toFixed(1)} MiB each way ${ms(e)} ms; ratio ${(f / e).toFixed(2)}`);
}

// The fill tool's steps one by one, as FillTool takes them.
function fillSteps(app, w, h, report) {
  const { compositor } = app;
  const layer = app.activeLayer();
  const t = [performance.now()];
  const before = compositor.readPixels(layer.target);
  t.push(performance.now());
  const filled = bucketFilled(before, w, h, 1, 1, [10, 200, 30, 255], 0, false, null);
  t.push(performance.now());
  app.history.push(layer, 'Fill', before);
  t.push(performance.now());
  compositor.writePixels(layer.target, filled);
  gpuSync(app);
  t.push(performance.now());
  const step = (i) => ms(t[i + 1] - t[i]);
  report(`fill ${w}x${h} steps: read the layer ${step(0)} ms, native core ${step(1)} ms, history ${step(2)} ms, write the layer ${step(3)} ms`);
}

export async function run(report) {
  const app = fixtureApp();
  for (const [w, h] of SIZES) {
    for (const painted of [false, true]) {
      const kind = painted ? 'painted' : 'new';
      documentOf(app, w, h, painted);
      // Nobody strokes within a moment of making a document: the spare array for the first
      // snapshot is made then.
      await new Promise((r) => setTimeout(r, 200));
      strokeFigures(app, w, h, report, kind);
      await fillFigures(app, w, h, report, kind);
    }
    fillSteps(app, w, h, report);
  }
  app.newDocument(1024, 704);
}
