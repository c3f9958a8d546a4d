// The page's own long commands on large documents, run through the automation entry: for each,
// the longest the page's thread was held in one task (the host's check that the page answers
// and every queued call wait that long) and the whole time until its reply, the GPU work it
// queued drawn. At 4096 × 4096 (ten painted layers for the fills) and, for some, 8192 × 8192.
// Run: tests/tools/with-display.sh build/src/osselpaint-page-tests --bench --module long-commands
import { shellPage } from '../../tests/webview/shell/fixture.js';
import { effectCatalogue } from '../../src/effects/catalogue.js';
import { paramName } from '../../src/automation/checks.js';
import { commandRunner, heldWatch } from './held.js';

// The largest value of each effect's parameters: the slowest run.
const largest = (effect) => Object.fromEntries(effect.params.map((p) => [paramName(p.key), p.max]));

function lassoPoints(side, n) {
  const c = side / 2;
  return Array.from({ length: n }, (_, k) => {
    const t = (2 * Math.PI * k) / n;
    const r = c * (0.9 - 0.2 * ((k * 7919) % 13) / 13);
    return [c + r * Math.cos(t), c + r * Math.sin(t)];
  });
}

export async function run(report) {
  const { app, hooks, unmount } = shellPage();
  const runCommand = commandRunner(app, hooks);
  const gl = app.compositor.renderer.getContext();
  const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));
  async function measure(label, name, args) {
    const held = heldWatch();
    const t0 = performance.now();
    const reply = await runCommand(name, args);
    // Drawing calls return before the GPU has drawn them: the frame after the command pays.
    app.renderNow();
    gl.finish();
    const ms = performance.now() - t0;
    await nextTask();
    const longest = held();
    if (!reply.ok) throw new Error(`${label}: ${reply.error}`);
    report(`${label}: thread held at most ${longest.toFixed(0)} ms; ${ms.toFixed(0)} ms in all`);
    return reply;
  }
  const undo = () => runCommand('history', { action: 'undo' });
  try {
    for (const side of [4096, 8192]) {
      const at = `${side}×${side}`;
      await measure(`new_document ${at}`, 'new_document', { width: side, height: side });
      for (const effect of effectCatalogue) {
        const params = largest(effect);
        await measure(`apply_effect ${effect.id} ${JSON.stringify(params)} ${at}`, 'apply_effect', { effect: effect.id, params });
        await undo();
        if (side > 4096) break;
      }
      await runCommand('select', { mode: 'ellipse', x: 0, y: 0, width: side - 1, height: side - 1 });
      await measure(`apply_effect gaussian-blur radius 64 in an ellipse selection ${at}`, 'apply_effect',
        { effect: 'gaussian-blur', params: { radius: 64 } });
      await undo();
      await runCommand('select', { mode: 'none' });
      await measure(`select rect ${at}`, 'select', { mode: 'rect', x: 1, y: 1, width: side - 2, height: side - 2 });
      await measure(`select ellipse ${at}`, 'select', { mode: 'ellipse', x: 1, y: 1, width: side - 2, height: side - 2 });
      await measure(`select lasso of 100,000 points ${at}`, 'select', { mode: 'lasso', points: lassoPoints(side, 100_000) });
      await runCommand('select', { mode: 'none' });
      if (side === 4096) {
        for (let k = 1; k < 10; k++) {
          await runCommand('layer', { action: 'add', opacity: 0.8 });
          await runCommand('fill', { x: 10, y: 10, color: '#3080c0', alpha: 0.6 });
        }
        await runCommand('draw_stroke', { points: [[100, 100], [side - 100, side - 100], [side - 100, 100]], size: 60, color: '#000000' });
      }
      const layers = side === 4096 ? ', 10 painted layers' : '';
      await measure(`fill contiguous ${at}${layers}`, 'fill', { x: 10, y: side / 2, color: '#ff0000', fill_mode: 'contiguous' });
      await measure(`fill global ${at}${layers}`, 'fill', { x: 10, y: side / 2, color: '#00ff00', fill_mode: 'global' });
      await measure(`select wand over most of ${at}`, 'select', { mode: 'wand', x: 10, y: side / 2, tolerance: 10 });
      await runCommand('select', { mode: 'none' });
      await measure(`transform rotate_cw ${at}${layers}`, 'transform', { operation: 'rotate_cw' });
      if (side === 4096) {
        const png = await measure(`export png ${at}`, 'export', { format: 'png' });
        await measure(`transform resize to 3000×3000${layers}`, 'transform', { operation: 'resize', width: 3000, height: 3000 });
        await measure(`open_image png ${at}`, 'open_image', { base64: png.value.base64, name: 'big.png' });
      }
    }
    await runCommand('new_document', { width: 1024, height: 704 });
  } finally {
    unmount();
  }
}
