// Peak resident memory of the web process (VmHWM) through a large document's whole-document work,
// over MCP on the live window: a new SIDE × SIDE document, LAYERS − 1 more layers with a line each,
// a Gaussian blur of radius 64 on the top one, then rotations, a flip, a resize, a canvas size and
// undo/redo,
// each figure printed beside the document's own pixels (layers × side² × 4 bytes): the peak of the
// step alone (the peak is started again before it) and the peak of the whole run so far.
// Run: cd tests/e2e && node bench/memory.bench.mjs   (SIDE=8192 by default, LAYERS=10)
// At 8192² the web process needs about 11 GiB free; a run starts only when MemAvailable shows it.
import { readFileSync } from 'node:fs';
import { call, stdioSession } from '../lib/mcp.mjs';
import { restartWebProcessPeak, webProcessPeakMiB } from '../lib/host.mjs';

const SIDE = Number(process.env.SIDE || 8192);
const LAYERS = Number(process.env.LAYERS || 10);
const GiB = 1024 ** 3;
const documentBytes = LAYERS * SIDE * SIDE * 4;

const available = () => Number(/^MemAvailable:\s*(\d+)/m.exec(readFileSync('/proc/meminfo', 'utf8'))[1]) * 1024;
const needed = documentBytes * 4 + GiB;
if (available() < needed) {
  console.log(`skipped: ${(available() / GiB).toFixed(1)} GiB available, the run needs about ${(needed / GiB).toFixed(1)} GiB`);
  process.exit(0);
}

const s = await stdioSession();
const pid = s.transport.pid;
let overall = 0;
const figure = (bytes) => `${(bytes / GiB).toFixed(2).padStart(6)} GiB = ${(bytes / documentBytes).toFixed(2)} ×`;
const line = (label, started) => {
  const peak = webProcessPeakMiB(pid) * 1024 * 1024;
  overall = Math.max(overall, peak);
  const ms = started === undefined ? '' : `  ${((Date.now() - started) / 1000).toFixed(1)} s`;
  console.log(`${label.padEnd(34)} step ${figure(peak)}   run ${figure(overall)}${ms}`);
  restartWebProcessPeak(pid);
};
const step = async (label, name, args) => {
  const t = Date.now();
  await call(s.client, name, args);
  line(label, t);
};
try {
  console.log(`${SIDE} × ${SIDE}, ${LAYERS} layers: the document's pixels are ${(documentBytes / GiB).toFixed(2)} GiB`);
  line('start');
  await step('new_document', 'new_document', { width: SIDE, height: SIDE });
  for (let i = 1; i < LAYERS; i++) {
    await call(s.client, 'layer', { action: 'add' });
    const y = Math.round(SIDE * (i + 0.5) / LAYERS);
    await call(s.client, 'draw_line', { points: [[SIDE * 0.1, y], [SIDE * 0.9, SIDE - y]] });
  }
  line(`${LAYERS - 1} layers added, a line on each`);
  await step('apply_effect gaussian-blur 64', 'apply_effect', { effect: 'gaussian-blur', params: { radius: 64 } });
  await step('transform rotate_cw', 'transform', { operation: 'rotate_cw' });
  await step('transform rotate_ccw', 'transform', { operation: 'rotate_ccw' });
  await step('transform flip_horizontal', 'transform', { operation: 'flip_horizontal' });
  await step('history undo (the flip)', 'history', { action: 'undo' });
  await step('history redo (the flip)', 'history', { action: 'redo' });
  await step(`transform resize ${SIDE / 2}²`, 'transform', { operation: 'resize', width: SIDE / 2, height: SIDE / 2 });
  await step('history undo (the resize)', 'history', { action: 'undo' });
  await step('history redo (the resize)', 'history', { action: 'redo' });
  await step('history undo (the resize)', 'history', { action: 'undo' });
  await step(`transform canvas_size ${SIDE / 2}²`, 'transform', { operation: 'canvas_size', width: SIDE / 2, height: SIDE / 2 });
  await step('history undo (the canvas size)', 'history', { action: 'undo' });
  await step('history undo (the flip)', 'history', { action: 'undo' });
  await step('history undo (rotate_ccw)', 'history', { action: 'undo' });
  await step('history redo (rotate_ccw)', 'history', { action: 'redo' });
} finally {
  await s.close();
}
