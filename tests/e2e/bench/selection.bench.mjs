// Lasso selections of 100,000 vertices and a stroke inside them, from call to answer over MCP on
// a 4096×4096 document, with the growth of the web process's peak memory.
// Run: cd tests/e2e && node bench/selection.bench.mjs [case ...]   (cases: square star zigzag random
// stroke move; "stroke-nostar" leaves out the stroke inside the star, which took 12.6 GB before the
// outline was bounded)
import { call, parsed, stdioSession } from '../lib/mcp.mjs';
import { webProcessPeakMiB } from '../lib/host.mjs';
import { lcg, randomPoints, starPoints, zigzagPoints } from '../lib/points.mjs';

const S = 4096;
const N = 100000;

const LASSOS = {
  square: () => [[0, 0], [S, 0], [S, S], [0, S]],
  star: () => starPoints(N, S),
  zigzag: () => zigzagPoints(N, S),
  random: () => randomPoints(N, S, S),
};

const f = (v) => v.toFixed(0).padStart(7);

// A call's milliseconds and result; a failure is reported in the figures, not thrown.
async function timed(fn) {
  const t = performance.now();
  try {
    const r = await fn();
    return { ms: performance.now() - t, r, note: '' };
  } catch (e) {
    return { ms: performance.now() - t, r: null, note: ` (failed: ${e.message})` };
  }
}

// setup runs before the peak is taken, body after it.
async function session(body, setup = null) {
  const s = await stdioSession();
  try {
    await call(s.client, 'new_document', { width: S, height: S });
    // Warm up the selection path, so the peak before counts what any lasso needs.
    await call(s.client, 'select', { mode: 'lasso', points: [[10, 10], [200, 10], [200, 200]] });
    await call(s.client, 'select', { mode: 'none' });
    await setup?.(s.client);
    const before = webProcessPeakMiB(s.transport.pid);
    await body(s.client);
    return { before, growth: webProcessPeakMiB(s.transport.pid) - before };
  } finally {
    await s.close();
  }
}

async function lassoCase(name) {
  const points = LASSOS[name]();
  let t;
  let after;
  const { before, growth } = await session(async (client) => {
    t = await timed(() => call(client, 'select', { mode: 'lasso', points }, { timeout: 600000 }));
    after = await timed(() => call(client, 'get_state', {}, { timeout: 600000 }));
  });
  const sel = t.r ? parsed(t.r).selection : null;
  console.log(`select lasso ${name.padEnd(7)} ${String(points.length).padStart(6)} vertices: ${f(t.ms)} ms${t.note}, next get_state ${f(after.ms)} ms;` +
    ` peak ${f(before)} MiB before, grew by ${f(growth)} MiB; selection ${sel ? `${sel.width}x${sel.height}` : 'none'}`);
}

// A stroke walking the document in short steps, as a hand or an agent draws.
function walkPoints(n, seed = 5) {
  const random = lcg(seed);
  let x = S / 2;
  let y = S / 2;
  return Array.from({ length: n }, () => {
    x = Math.min(S - 1, Math.max(0, x + (random() - 0.5) * 40));
    y = Math.min(S - 1, Math.max(0, y + (random() - 0.5) * 40));
    return [Math.round(x * 10) / 10, Math.round(y * 10) / 10];
  });
}

// Strokes with and without a selection: a 20,000-point walk and the star, and the 2,000 random
// points inside the 1,000-vertex zig-zag of the first report (both on the 1024×704 corner).
async function strokeCase(star = true) {
  const walk = { points: walkPoints(20000), size: 8, color: '#336699' };
  const corner = { points: randomPoints(2000, 1024, 704, 5), size: 8, color: '#336699' };
  const rows = [
    ['nothing', null, walk],
    ['the star', starPoints(N, S), walk],
    ['nothing', null, corner],
    ['the zig-zag', zigzagPoints(1000, 1024, 703), corner],
  ];
  for (const [label, lasso, args] of rows) {
    if (!star && label === 'the star') continue;
    let t;
    let after;
    const { growth } = await session(async (client) => {
      if (lasso) await call(client, 'select', { mode: 'lasso', points: lasso }, { timeout: 600000 });
      t = await timed(() => call(client, 'draw_stroke', args, { timeout: 600000 }));
      after = await timed(() => call(client, 'get_state', {}, { timeout: 600000 }));
    });
    console.log(`draw_stroke ${String(args.points.length).padStart(6)} points, selected ${label.padEnd(11)}: ${f(t.ms)} ms${t.note},` +
      ` next get_state ${f(after.ms)} ms; peak grew by ${f(growth)} MiB`);
  }
}

// A move drag of 2,000 points (an agent's tool_gesture) with no selection and inside the star
// (the peak is taken once the star is selected and drawn): the moves only note their offset, so
// inside the star it costs the lift and drop beside them; then, undone, the same move again.
async function moveCase() {
  const points = Array.from({ length: 2000 }, (_, i) => [S / 2 + (300 * i) / 2000, S / 2 + 120 * Math.sin((i / 2000) * 6.283)]);
  for (const [label, lasso] of [['nothing', null], ['the star', starPoints(N, S)]]) {
    let t;
    let after;
    let settled;
    let again;
    const { growth } = await session(async (client) => {
      t = await timed(() => call(client, 'tool_gesture', { tool: 'move', points }, { timeout: 600000 }));
      after = await timed(() => call(client, 'get_state', {}, { timeout: 600000 }));
      // The same move again, undone first: what a session's first press builds is built.
      await call(client, 'history', { action: 'undo' });
      await call(client, 'run_js', { code: 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 0;' });
      again = await timed(() => call(client, 'tool_gesture', { tool: 'move', points }, { timeout: 600000 }));
    }, async (client) => {
      await call(client, 'draw_shape', { shape: 'rect', x: S / 4, y: S / 4, width: S / 2, height: S / 2, color: '#339966' });
      if (lasso) await call(client, 'select', { mode: 'lasso', points: lasso }, { timeout: 600000 });
      // What the select leaves for the next frames (its outline drawn) is not the move's.
      settled = await timed(() => call(client, 'run_js', {
        code: 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 0;',
      }, { timeout: 600000 }));
    });
    console.log(`tool_gesture move ${points.length} points, selected ${label.padEnd(8)}: ${f(t.ms)} ms${t.note},` +
      ` next get_state ${f(after.ms)} ms; peak grew by ${f(growth)} MiB (two frames before it ${f(settled.ms)} ms);` +
      ` undone and moved again ${f(again.ms)} ms${again.note}`);
  }
}

const cases = process.argv.slice(2);
const wanted = cases.length ? cases : ['square', 'star', 'zigzag', 'random', 'stroke', 'move'];
console.log(`${S}x${S} document, milliseconds from call to answer`);
for (const name of wanted) {
  if (name === 'stroke' || name === 'stroke-nostar') await strokeCase(name === 'stroke');
  else if (name === 'move') await moveCase();
  else await lassoCase(name);
}
