// Where an agent waits on a large document, through the SDK client on the live window (stdio):
// get_pixel, a wand click, the first stroke on a fresh layer, saving and opening a JPEG, at
// 4096 × 4096 with ten painted layers; then, from the call to the picture drawn (the end of the
// page's next frame, after gl.finish), new documents, fills, and opening JPEG and PNG files at
// 1024 × 704 and 4096 × 4096, with PIL's decode of the same file beside.
// Run: cd tests/e2e && node bench/waits.bench.mjs (the other peers: python3 page/bench/peers.py)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { time } from './timing.mjs';
import { call, parsed, stdioSession } from '../lib/mcp.mjs';

const SIDE = Number(process.env.SIDE || 4096);
const f = (x) => `${x.toFixed(0)} ms`;
const stroke = (y) => ({ points: [[SIDE * 0.2, y], [SIDE * 0.25, y + 40], [SIDE * 0.3, y]], size: 30, color: '#336699' });

// Before a call: the wall-clock time (ms) at which the first frame that draws a change after it has
// finished (gl.finish) is noted; idle frames after it do not count.
const WATCH_FRAME = `
  const c = window.__app.compositor;
  const show = c.compositeToScreen;
  window.__drawnAt = 0;
  c.compositeToScreen = function (...args) {
    const more = show.apply(this, args);
    if (!this.frameShowedNothing) {
      this.renderer.getContext().finish();
      window.__drawnAt = performance.timeOrigin + performance.now();
      c.compositeToScreen = show;
    }
    return more;
  };
  return 1;`;
const DRAWN = `
  for (let i = 0; i < 500 && !window.__drawnAt; i++) await new Promise((r) => requestAnimationFrame(r));
  return window.__drawnAt;`;

// Milliseconds from the call to the picture drawn, and of the call alone.
async function untilDrawn(client, name, args) {
  await call(client, 'run_js', { code: WATCH_FRAME });
  const t = Date.now();
  await call(client, name, args);
  const replied = Date.now() - t;
  const drawn = parsed(await call(client, 'run_js', { code: DRAWN })).result - t;
  return { replied, drawn };
}
const shown = (w) => `${f(w.drawn)} (call ${f(w.replied)})`;

// PIL's decode of the file (median of 3), or null without PIL.
function pilDecode(path) {
  const code = 'import sys, time\nfrom PIL import Image\nts = []\nfor _ in range(3):\n' +
    '    t = time.perf_counter(); Image.open(sys.argv[1]).load(); ts.append(time.perf_counter() - t)\n' +
    'print(sorted(ts)[1] * 1000)';
  try {
    return Number(execFileSync('/usr/bin/python3', ['-c', code, path], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }));
  } catch {
    return null;
  }
}

// A photo-like picture (gradients and noise) on one opaque layer, saved in both formats.
const PHOTO = (w, h) => `
  const A = window.__app;
  A.newDocument(${w}, ${h});
  const px = new Uint8Array(${w} * ${h} * 4);
  let seed = 7;
  for (let y = 0; y < ${h}; y++) for (let x = 0; x < ${w}; x++) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    const n = (seed >>> 28) - 8, i = (y * ${w} + x) * 4;
    px[i] = x * 255 / ${w} + n; px[i + 1] = y * 255 / ${h} + n; px[i + 2] = 128 + n; px[i + 3] = 255;
  }
  A.compositor.writePixels(A.layers[0].target, px);
  A.renderNow();
  return 1;`;

const session = await stdioSession();
const out = mkdtempSync(join(tmpdir(), 'ossel-waits-'));
try {
  const { client } = session;
  if (!process.env.ONLY_WAITS_TO_PICTURE) await where(client);
  await toPicture(client);
} finally {
  rmSync(out, { recursive: true, force: true });
  await session.close();
}

async function where(client) {
  await call(client, 'new_document', { width: SIDE, height: SIDE });
  for (let k = 1; k < 10; k++) {
    await call(client, 'layer', { action: 'add', blend_mode: ['Multiply', 'Screen', 'Overlay'][k % 3], opacity: 0.8 });
    await call(client, 'draw_shape', { shape: 'rect', x: k * 100, y: k * 80, width: SIDE / 2, height: SIDE / 2, color: '#c04020', alpha: 0.6 });
  }
  const pixel = await time(5, (i) => call(client, 'get_pixel', { x: 1000 + i, y: 1000 }));
  console.log(`${SIDE}×${SIDE}, 10 layers: get_pixel ${f(pixel.median)} (runs ${pixel.runs.map(f).join(', ')})`);
  const wand = await time(3, () => call(client, 'select', { mode: 'wand', x: SIDE - 5, y: SIDE - 5, tolerance: 32 }));
  console.log(`  select wand: ${wand.runs.map(f).join(', ')} (the first flattens, the others reuse it)`);
  await call(client, 'select', { mode: 'none' });
  await call(client, 'layer', { action: 'add' });
  const fresh = await time(1, () => call(client, 'draw_stroke', stroke(200)));
  const again = await time(3, (i) => call(client, 'draw_stroke', stroke(400 + i * 100)));
  console.log(`  draw_stroke on a fresh layer: first ${f(fresh.median)}, then ${again.runs.map(f).join(', ')}`);
  const path = join(out, 'big.jpg');
  const save = await time(1, () => call(client, 'save_image', { path }));
  const open = await time(1, () => call(client, 'open_image', { path }));
  console.log(`  save_image JPEG ${f(save.median)}, open_image JPEG ${f(open.median)}`);
}

async function toPicture(client) {
  console.log('from the call to the picture drawn (ms; the call alone in brackets):');
  await call(client, 'new_document', { width: 1024, height: 704 });
  const made = [];
  for (let i = 0; i < 3; i++) made.push(await untilDrawn(client, 'new_document', { width: SIDE, height: SIDE }));
  console.log(`  new_document ${SIDE}×${SIDE} from 1024×704, then again: ${made.map(shown).join(', ')}`);
  for (let k = 1; k < 10; k++) {
    await call(client, 'layer', { action: 'add' });
    await call(client, 'draw_shape', { shape: 'rect', x: k * 100, y: k * 80, width: SIDE / 2, height: SIDE / 2, color: '#c04020', alpha: 0.6 });
  }
  await call(client, 'layer', { action: 'select', index: 3 });
  const fills = [];
  for (let i = 0; i < 3; i++) {
    fills.push(await untilDrawn(client, 'fill', { x: SIDE - 10, y: 10 + i, color: ['#208040', '#402080', '#804020'][i], fill_tolerance: 10 }));
  }
  console.log(`  fill ${SIDE}×${SIDE}, ten painted layers: ${fills.map(shown).join(', ')}`);
  for (const [w, h] of [[1024, 704], [SIDE, SIDE]]) {
    await call(client, 'run_js', { code: PHOTO(w, h) });
    for (const type of ['jpg', 'png']) {
      const file = join(out, `photo-${w}.${type}`);
      await call(client, 'save_image', { path: file });
      const opens = [];
      for (let i = 0; i < 3; i++) opens.push(await untilDrawn(client, 'open_image', { path: file }));
      const pil = pilDecode(file);
      console.log(`  open_image ${type.toUpperCase()} ${w}×${h}: ${opens.map(shown).join(', ')}` +
        (pil === null ? ' (PIL not installed)' : `; PIL's decode ${pil.toFixed(1)} ms`));
    }
  }
}
