// Where an agent waits on a large document, through the SDK client on the live window (stdio):
// get_pixel, a wand click, the first stroke on a fresh layer, saving and opening a JPEG, at
// 4096 × 4096 with ten painted layers. Run: cd tests/e2e && node bench/waits.bench.mjs
// (the peers of these rows: python3 page/bench/peers.py)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { time } from './timing.mjs';
import { call, stdioSession } from '../lib/mcp.mjs';

const SIDE = Number(process.env.SIDE || 4096);
const f = (x) => `${x.toFixed(0)} ms`;
const stroke = (y) => ({ points: [[SIDE * 0.2, y], [SIDE * 0.25, y + 40], [SIDE * 0.3, y]], size: 30, color: '#336699' });

const session = await stdioSession();
const out = mkdtempSync(join(tmpdir(), 'ossel-waits-'));
try {
  const { client } = session;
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
} finally {
  rmSync(out, { recursive: true, force: true });
  await session.close();
}
