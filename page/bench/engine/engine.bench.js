// Stroke frames, layer readback and history memory of the painting engine.
import { History } from '../../src/engine/history.js';
import { Layer } from '../../src/engine/layer.js';
import { gpu, documentOf } from '../../tests/webview/engine/gpu.js';

const SEGMENTS = 60;

function sync(c) {
  // A one-pixel read waits for every queued draw.
  const gl = c.renderer.getContext();
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
}

function stats(times) {
  const s = [...times].sort((a, b) => a - b);
  const pick = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return `median ${pick(0.5).toFixed(2)} ms, p95 ${pick(0.95).toFixed(2)} ms`;
}

function documentWith(w, h, count) {
  const { compositor: c, engine } = gpu();
  const layers = documentOf(w, h, count);
  engine.fillRect(layers[0], 0, 0, w, h, { r: 1, g: 1, b: 1, a: 1 });
  layers.forEach((l, k) => {
    if (k === 0) return;
    engine.fillRect(l, (k * 97) % (w / 2), (k * 61) % (h / 2), w / 2, h / 2, { r: k / 10, g: 0.5, b: 1 - k / 10, a: 0.6 });
    l.blendMode = k % 12;
  });
  // As a new document does: the stroke buffer and a preview target are made with the document.
  engine.prepareFor(layers[0]);
  c.compositeToScreen(layers);
  sync(c);
  return layers;
}

// One pointer move: a capsule into the stroke buffer, the preview, and the frame.
function strokeFrames(w, h, layers, active) {
  const { compositor: c, engine } = gpu();
  const layer = layers[active];
  const o = { size: 24, hardness: 0.7, flow: 1, color: { r: 0.2, g: 0.6, b: 1, a: 1 }, erase: false, chalk: false };
  const x0 = w * 0.2;
  const y0 = h * 0.3;
  const step = 6;
  let t = performance.now();
  engine.beginStroke();
  engine.strokeSegment(x0, y0, x0, y0, o);
  engine.updateStrokePreview(layer, false);
  c.compositeToScreen(layers, active);
  sync(c);
  const start = performance.now() - t;
  const times = [];
  for (let i = 1; i <= SEGMENTS; i++) {
    const ax = x0 + (i - 1) * step;
    const bx = x0 + i * step;
    const ay = y0 + Math.sin(i - 1) * 10;
    const by = y0 + Math.sin(i) * 10;
    t = performance.now();
    engine.strokeSegment(ax, ay, bx, by, o);
    engine.updateStrokePreview(layer, false);
    c.compositeToScreen(layers, active);
    sync(c);
    times.push(performance.now() - t);
  }
  t = performance.now();
  engine.endStroke(layer, false);
  c.compositeToScreen(layers, active);
  sync(c);
  const commit = performance.now() - t;
  return { start, times, commit };
}

// The same pointer move with whole-document passes, for comparison.
function fullFrames(layers, active) {
  const { compositor: c, engine } = gpu();
  const layer = layers[active];
  engine.updateStrokePreview(layer, false); // sets the combine pass up
  const times = [];
  for (let i = 0; i < 10; i++) {
    const t = performance.now();
    c.fullPass(engine.combineMat, layer.previewTarget);
    c.blit(c.composite(layers).texture, null);
    sync(c);
    times.push(performance.now() - t);
  }
  layer.cancelPreview();
  return times;
}

// Idle frames after the active layer changed, as the app draws them until the flattening below
// it is ready: the longest one and the sum.
function idleFrames(c, layers, active) {
  let longest = 0;
  let sum = 0;
  for (let i = 0; i < 2 * layers.length + 2; i++) {
    const t = performance.now();
    const more = c.compositeToScreen(layers, active);
    sync(c);
    const took = performance.now() - t;
    longest = Math.max(longest, took);
    sum += took;
    if (!more) break;
  }
  return `idle frames before it: longest ${longest.toFixed(1)} ms, ${sum.toFixed(0)} ms in all`;
}

// What a person waits for on the first stroke: a fresh layer added on top of ten painted ones
// (the frame that shows it, then the stroke), after switching to a lower layer and back, and
// on the same layer again.
function firstStrokes(w, h, report) {
  const { compositor: c, engine } = gpu();
  const painted = documentWith(w, h, 10);
  const fresh = new Layer(c);
  const layers = [...painted, fresh];
  const top = layers.length - 1;
  let t = performance.now();
  c.compositeToScreen(layers, top);
  sync(c);
  const shown = performance.now() - t;
  const first = strokeFrames(w, h, layers, top);
  report(`first stroke ${w}×${h}, fresh layer on 10 painted: first segment ${first.start.toFixed(1)} ms ` +
    `(the frame that showed the new layer ${shown.toFixed(1)} ms)`);
  const down = idleFrames(c, layers, 3);
  const lower = strokeFrames(w, h, layers, 3);
  const back = idleFrames(c, layers, top);
  const again = strokeFrames(w, h, layers, top);
  const same = strokeFrames(w, h, layers, top);
  report(`  on layer 4 after switching: first segment ${lower.start.toFixed(1)} ms (${down}); back on the top layer ` +
    `${again.start.toFixed(1)} ms (${back}); same layer again ${same.start.toFixed(1)} ms`);
  layers.length = 0;
  fresh.dispose();
}

export async function run(report) {
  const { compositor: c } = gpu();
  for (const [w, h] of [[1024, 704], [4096, 4096]]) {
    for (const count of [1, 10]) {
      const layers = documentWith(w, h, count);
      // The top two in turn: the second is what painting a layer added on top costs.
      const actives = count === 1 ? [0] : [count - 2, count - 1, 0];
      for (const active of actives) {
        // The first stroke on a layer makes its preview and the cached flattening below it.
        const first = strokeFrames(w, h, layers, active);
        const r = strokeFrames(w, h, layers, active);
        report(`stroke segment + frame, ${w}×${h}, ${count} layer(s), painting layer ${active + 1}: ${stats(r.times)}` +
          ` (stroke start ${r.start.toFixed(1)} ms, first stroke on the layer ${first.start.toFixed(1)} ms,` +
          ` commit ${r.commit.toFixed(1)} ms)`);
        report(`  same move with full passes: ${stats(fullFrames(layers, active))}`);
      }
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    firstStrokes(w, h, report);
    const [layer] = documentWith(w, h, 1);
    const reads = [];
    for (let i = 0; i < 5; i++) {
      const t = performance.now();
      c.readPixels(layer.target);
      reads.push(performance.now() - t);
    }
    report(`layer readback ${w}×${h} (${w * h * 4} bytes): ${stats(reads)}`);

    const history = new History(c);
    const pushes = [];
    for (let i = 0; i < 24; i++) {
      const t = performance.now();
      history.push(layer, `Stroke ${i}`);
      pushes.push(performance.now() - t);
    }
    report(`history after 24 snapshots of ${w}×${h}: ${history.undoStack.length} entries, ${history.totalBytes()} bytes` +
      ` (push ${stats(pushes)})`);
    history.clear();
  }
  documentOf(64, 64, 0);
}
