// Automation commands through the page entry: run, the command, and its automation_reply posted
// over the real command bridge (the host drops it: no caller waits for these ids). On the
// start-up size and on a 4096 × 4096 document.
import { shellPage } from '../../tests/webview/shell/fixture.js';
import { commandRunner } from './held.js';

const REPEATS = 15;

const median = (samples) => [...samples].sort((a, b) => a - b)[Math.floor(samples.length / 2)];

export async function run(report) {
  const { app, hooks, unmount } = shellPage();
  const runCommand = commandRunner(app, hooks);
  async function time(label, name, args, repeats = REPEATS) {
    const samples = [];
    let reply = null;
    for (let i = 0; i < repeats; i++) {
      const t0 = performance.now();
      reply = await runCommand(name, typeof args === 'function' ? args(i) : args);
      samples.push(performance.now() - t0);
    }
    if (!reply.ok) throw new Error(`${name}: ${reply.error}`);
    report(`${label}: median ${median(samples).toFixed(1)} ms (${repeats} runs)`);
    return reply;
  }
  try {
    await runCommand('new_document', { width: 1024, height: 704 });
    await time('get_state 1024×704', 'get_state', {});
    await time('get_pixel 1024×704', 'get_pixel', { x: 500, y: 300 });
    const points = (i) => Array.from({ length: 100 }, (_, k) => [100 + k * 8, 100 + i * 30 + 40 * Math.sin(k / 8)]);
    await time('draw_stroke of 100 points 1024×704', 'draw_stroke', (i) => ({ points: points(i % 15) }));
    const png = await time('export png 1024×704', 'export', { format: 'png' });
    report(`  (${Math.round((png.value.base64.length * 3) / 4 / 1024)} KiB)`);
    await time('export webp 1024×704', 'export', { format: 'webp' }, 5);
    // One pixel of ten layers in every blend mode, at three sizes.
    for (const side of [2048, 4096]) {
      await runCommand('new_document', { width: side, height: side });
      await time(`get_pixel ${side}×${side}`, 'get_pixel', { x: 1000, y: 1000 }, 5);
    }
    for (let k = 1; k < 10; k++) {
      await runCommand('layer', { action: 'add', blend_mode: k, opacity: 0.8 });
      await runCommand('fill', { x: 10, y: 10, color: '#3080c0', alpha: 0.6 });
    }
    await time('get_pixel 4096×4096, 10 layers', 'get_pixel', { x: 2000, y: 2000 }, 5);
    await time('draw_stroke of 100 points 4096×4096', 'draw_stroke', (i) => ({ points: points(i).map(([x, y]) => [x * 4, y * 4]), size: 120 }), 5);
    await time('fill 4096×4096', 'fill', (i) => ({ x: 10, y: 10, color: i % 2 ? '#ff0000' : '#0000ff' }), 3);
    const big = await time('export png 4096×4096', 'export', { format: 'png' }, 3);
    report(`  (${Math.round((big.value.base64.length * 3) / 4 / 1024)} KiB)`);
  } finally {
    unmount();
  }
}
