// Speed of MCP tool calls through the SDK client on the live window (1024×704), over both
// transports. Run: cd tests/e2e && node bench/mcp.bench.mjs   (prints median milliseconds)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { median, time as timeRuns } from './timing.mjs';
import { call, httpSession, parsed, stdioSession } from '../lib/mcp.mjs';

const time = async (n, fn) => (await timeRuns(n, fn)).median;
const points = Array.from({ length: 100 }, (_, i) => [50 + i * 9, 100 + Math.round(200 * Math.sin(i / 8))]);

// The steps of view_image inside the page: composite and readback, PNG encode, Base64.
const pageSteps = `
  const c = app.compositor, w = c.width, h = c.height;
  let t = performance.now();
  const flat = c.composite(app.layers, { background: 'checker' });
  const px = c.readRegionStraight(flat, 0, 0, w, h);
  const composite = performance.now() - t;
  t = performance.now();
  const canvas = new OffscreenCanvas(w, h);
  canvas.getContext('2d').putImageData(new ImageData(px, w, h), 0, 0);
  const bytes = new Uint8Array(await (await canvas.convertToBlob({ type: 'image/png' })).arrayBuffer());
  const encode = performance.now() - t;
  t = performance.now();
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  btoa(s);
  const base64 = performance.now() - t;
  t = performance.now();
  await call('export', { format: 'png', max_size: 1024, background: 'checker' });
  const exportAll = performance.now() - t;
  app.requestRender();
  return { composite, encode, base64, exportAll, bytes: bytes.length };`;

async function bench(label, session) {
  const { client } = session;
  const out = mkdtempSync(join(tmpdir(), 'ossel-bench-'));
  try {
    await call(client, 'new_document', { width: 1024, height: 704 });
    const ping = await time(50, () => client.ping());
    const state = await time(20, () => call(client, 'get_state'));
    const stroke = await time(10, () => call(client, 'draw_stroke', { points, size: 12, color: '#336699' }));
    const view = await time(10, () => call(client, 'view_image'));
    const save = await time(10, (i) => call(client, 'save_image', { path: join(out, `b${i}.png`) }));
    const steps = [];
    for (let i = 0; i < 5; ++i) steps.push(parsed(await call(client, 'run_js', { code: pageSteps })).result);
    const m = (k) => median(steps.map((s) => s[k]));
    const f = (x) => x.toFixed(1).padStart(7);
    console.log(`${label.padEnd(6)} ping ${f(ping)}  get_state ${f(state)}  draw_stroke(100) ${f(stroke)}  view_image ${f(view)}  save_image png ${f(save)}`);
    console.log(`${''.padEnd(6)} view_image steps: composite+readback ${f(m('composite'))}  PNG encode ${f(m('encode'))}  Base64 ${f(m('base64'))}` +
      `  page export ${f(m('exportAll'))}  transport+host ${f(view - m('exportAll'))}  (${m('bytes')} bytes)`);
  } finally {
    rmSync(out, { recursive: true, force: true });
    await session.close();
  }
}

console.log('median ms, 1024×704 document');
await bench('stdio', await stdioSession());
await bench('http', await httpSession());
