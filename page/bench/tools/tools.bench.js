// Brush strokes and fills through the tool manager on a 10-layer document, beside a bare echo of
// the same byte counts through the core endpoint.
import { callNativeCore } from '../../src/core/native-core.js';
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

function documentOf(app, w, h) {
  app.newDocument(w, h);
  for (let i = 1; i < LAYERS; i++) app.addLayer();
  app.setActiveLayer(app.layers[4]);
  app.renderNow();
  gpuSync(app);
}

function strokeFigures(app, w, h, report) {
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
  const t0 = performance.now();
  tm.handleUp(points[POINTS - 1]);
  app.renderNow();
  gpuSync(app);
  const release = performance.now() - t0;
  const m = stats(moves);
  report(`stroke ${w}x${h} ${LAYERS} layers: pointer move mean ${ms(m.mean)} ms, median ${ms(m.median)}, p95 ${ms(m.p95)}, max ${ms(m.max)}; release incl. history snapshot ${ms(release)} ms`);
}

function echo(bytes, w, h) {
  // crop_mask of the whole buffer read as a mask 4·w wide: the same request and reply sizes as a
  // fill, with a plain copy as the work.
  return callNativeCore('crop_mask', [4 * w, 0, 0, 4 * w, h], [bytes]);
}

// Fills and echoes alternate, so a busy machine weighs on both alike.
async function fillFigures(app, w, h, report) {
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
  report(`fill ${w}x${h}: ${ms(f)} ms (median of ${reps}; the next frame ${ms(stats(frames).median)} ms more); bare echo of ${(w * h * 4 / 1048576).toFixed(1)} MiB each way ${ms(e)} ms; ratio ${(f / e).toFixed(2)}`);
}

export async function run(report) {
  const app = fixtureApp();
  for (const [w, h] of SIZES) {
    documentOf(app, w, h);
    strokeFigures(app, w, h, report);
    await fillFigures(app, w, h, report);
  }
  app.newDocument(1024, 704);
}
