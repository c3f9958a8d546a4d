// The live window on a big document: a wheel-zoom notch from the event to the next frame, and
// the resident memory of the program and its web view processes with ten painted layers and a
// full history. Run: cd tests/e2e && node bench/window.bench.mjs
import { readFileSync } from 'node:fs';
import { call, parsed, stdioSession } from '../lib/mcp.mjs';
import { processTree } from '../lib/host.mjs';

const LAYERS = 10;

// Runs in the page: a document of w × h with ten layers, each holding some paint.
const documentOf = (w, h) => `
  const A = window.__app;
  A.newDocument(${w}, ${h});
  for (let i = 1; i < ${LAYERS}; i++) {
    const layer = A.addLayer();
    A.brushEngine.fillRect(layer, i * ${w} / 20, i * ${h} / 20, ${w} / 8, ${h} / 8, { r: i / ${LAYERS}, g: 0.3, b: 0.6, a: 0.8 });
  }
  A.renderNow();
  return A.layers.length;`;

const NOTCHES = `
  const A = window.__app;
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  await frame(); await frame();
  const S = A.stage.getBoundingClientRect();
  const wheel = (deltaY) => new WheelEvent('wheel', { deltaY, clientX: S.left + S.width / 2 + 37,
    clientY: S.top + S.height / 2 - 21, bubbles: true, cancelable: true });
  const idle = [];
  for (let i = 0; i < 12; i++) { const t = performance.now(); await frame(); idle.push(performance.now() - t); }
  const handler = [];
  const shown = [];
  for (let i = 0; i < 12; i++) {
    const t = performance.now();
    A.stage.dispatchEvent(wheel(i < 6 ? -100 : 100));
    handler.push(performance.now() - t);
    await frame();
    shown.push(performance.now() - t);
  }
  return { idle: median(idle), handler: median(handler), shown: median(shown), max: Math.max(...shown),
    stage: [Math.round(S.width), Math.round(S.height)] };`;

// Strokes and fills through the real tools until the history holds all it may.
const EDITS = `
  const A = window.__app;
  const tm = A.toolManager;
  const R = document.getElementById('gl-canvas').getBoundingClientRect();
  const at = (x, y) => ({ button: 0, pointerId: 1, shiftKey: false,
    clientX: R.left + x / A.compositor.width * R.width, clientY: R.top + y / A.compositor.height * R.height });
  const w = A.compositor.width, h = A.compositor.height;
  for (let k = 0; k < 8; k++) {
    A.setActiveLayer(A.layers[k % A.layers.length]);
    tm.select('brush');
    tm.handleDown(at(w * 0.1, h * (0.1 + k * 0.1)));
    for (let i = 1; i <= 20; i++) tm.handleMove(at(w * (0.1 + i * 0.04), h * (0.1 + k * 0.1)));
    tm.handleUp(at(w * 0.9, h * (0.1 + k * 0.1)));
    tm.select('fill');
    A.setColor({ r: k / 8, g: 0.4, b: 0.2, a: 1 });
    tm.tools.fill.onDown({ x: 1, y: 1 });
    await tm.tools.fill.pending;
  }
  A.renderNow();
  return { entries: A.history.undoStack.length, bytes: A.history.totalBytes() };`;

function residentMiB(pids) {
  const rows = [];
  for (const pid of pids) {
    try {
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      const name = /^Name:\s*(.+)$/m.exec(status)[1];
      const kib = Number(/^VmRSS:\s*(\d+)/m.exec(status)?.[1] ?? 0);
      rows.push({ name, mib: kib / 1024 });
    } catch {
      // ended
    }
  }
  return rows;
}

const show = (rows) => rows.filter((r) => r.mib > 1).map((r) => `${r.name} ${r.mib.toFixed(0)} MiB`).join(', ');

const s = await stdioSession();
try {
  for (const [w, h] of [[1024, 704], [4096, 4096]]) {
    await call(s.client, 'run_js', { code: documentOf(w, h) });
    const n = parsed(await call(s.client, 'run_js', { code: NOTCHES })).result;
    console.log(`${w}x${h}, ${LAYERS} layers, stage ${n.stage.join('x')}: wheel-zoom notch ${n.handler.toFixed(1)} ms in the handler, ` +
      `${n.shown.toFixed(1)} ms to the next frame (median of 12, max ${n.max.toFixed(1)}); a frame with no change ${n.idle.toFixed(1)} ms`);
  }
  console.log(`resident, ${LAYERS} painted 4096x4096 layers: ${show(residentMiB(processTree(s.transport.pid)))}`);
  const h = parsed(await call(s.client, 'run_js', { code: EDITS }, { timeout: 600000 })).result;
  console.log(`resident after 8 strokes and 8 fills (history ${h.entries} entries, ${(h.bytes / 1048576).toFixed(0)} MiB): ` +
    show(residentMiB(processTree(s.transport.pid))));
  // The arrays that the edits let go are freed by the page's next collections.
  await new Promise((r) => setTimeout(r, 5000));
  console.log(`resident 5 s later: ${show(residentMiB(processTree(s.transport.pid)))}`);
} finally {
  await s.close();
}
