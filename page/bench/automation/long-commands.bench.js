// The page's own long commands on large documents, run through the automation entry: for each,
// the longest the page's thread was held in one task (the host's check that the page answers
// and every queued call wait that long) and the whole time until its reply, the GPU work it
// queued drawn. At 4096 × 4096 (ten painted layers from the fills on) and, for some, 8192 × 8192.
// Effects and transforms also as they ran before, in one task.
// Run: tests/tools/with-display.sh build/src/osselpaint-page-tests --bench --module long-commands
import { shellPage } from '../../tests/webview/shell/fixture.js';
import { effectById, effectCatalogue } from '../../src/effects/catalogue.js';
import { applyEffect } from '../../src/effects/runner.js';
import { resizeImage, transformDocument } from '../../src/app/transforms.js';
import { createDocumentFiles } from '../../src/files/session.js';
import { checkEffectParams, paramName } from '../../src/automation/checks.js';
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
  hooks.openFile = createDocumentFiles(app, { host: {}, recent: { add: async () => {}, list: async () => [] } }).openFile;
  const gl = app.compositor.renderer.getContext();
  const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));
  // The frame after the work is drawn in a task of its own, as the page draws it; the holds of
  // both count.
  async function measure(label, work) {
    const held = heldWatch();
    const t0 = performance.now();
    const value = await work();
    gl.finish();
    const ms = performance.now() - t0;
    await nextTask();
    app.renderNow();
    gl.finish();
    await nextTask();
    const longest = held();
    report(`${label}: thread held at most ${longest.toFixed(0)} ms; ${ms.toFixed(0)} ms in all`);
    return value;
  }
  const command = (label, name, args) => measure(label, async () => {
    const reply = await runCommand(name, args);
    if (!reply.ok) throw new Error(`${label}: ${reply.error}`);
    return reply;
  });
  const undo = () => runCommand('history', { action: 'undo' });
  // The way the command ran before (all in one task) and the command now.
  async function beforeAndNow(label, before, name, args) {
    await measure(`${label}, before (one task)`, before);
    await undo();
    await command(`${label}, now`, name, args);
  }
  try {
    for (const side of [4096, 8192]) {
      const at = `${side}×${side}`;
      await command(`new_document ${at}`, 'new_document', { width: side, height: side });
      for (const effect of effectCatalogue) {
        if (side > 4096 && effect.id !== 'gaussian-blur') continue;
        const params = largest(effect);
        const values = checkEffectParams(effect, params);
        await beforeAndNow(`apply_effect ${effect.id} ${JSON.stringify(params)} ${at}`, () => applyEffect(app, effect, values),
          'apply_effect', { effect: effect.id, params });
        await undo();
      }
      await runCommand('select', { mode: 'ellipse', x: 0, y: 0, width: side - 1, height: side - 1 });
      const blur = effectById('gaussian-blur');
      await beforeAndNow(`apply_effect gaussian-blur radius 64 in an ellipse selection ${at}`,
        () => applyEffect(app, blur, checkEffectParams(blur, { radius: 64 })), 'apply_effect', { effect: 'gaussian-blur', params: { radius: 64 } });
      await undo();
      await runCommand('select', { mode: 'none' });
      await command(`select rect ${at}`, 'select', { mode: 'rect', x: 1, y: 1, width: side - 2, height: side - 2 });
      await command(`select ellipse ${at}`, 'select', { mode: 'ellipse', x: 1, y: 1, width: side - 2, height: side - 2 });
      await command(`select lasso of 100,000 points ${at}`, 'select', { mode: 'lasso', points: lassoPoints(side, 100_000) });
      await runCommand('select', { mode: 'none' });
      if (side === 4096) {
        for (let k = 1; k < 10; k++) {
          await runCommand('layer', { action: 'add', opacity: 0.8 });
          await runCommand('fill', { x: 10, y: 10, color: '#3080c0', alpha: 0.6 });
        }
        await runCommand('draw_stroke', { points: [[100, 100], [side - 100, side - 100], [side - 100, 100]], size: 60, color: '#000000' });
      }
      const layers = side === 4096 ? ', 10 painted layers' : '';
      await command(`fill contiguous ${at}${layers}`, 'fill', { x: 10, y: side / 2, color: '#ff0000', fill_mode: 'contiguous' });
      await command(`fill global ${at}${layers}`, 'fill', { x: 10, y: side / 2, color: '#00ff00', fill_mode: 'global' });
      await command(`select wand over most of ${at}${layers}`, 'select', { mode: 'wand', x: 10, y: side / 2, tolerance: 10 });
      await runCommand('select', { mode: 'none' });
      await beforeAndNow(`transform rotate_cw ${at}${layers}`, () => transformDocument(app, 'rotCW'), 'transform', { operation: 'rotate_cw' });
      const half = side / 2 + 1000;
      await beforeAndNow(`transform resize to ${half}×${half}${layers}`, () => resizeImage(app, half, half),
        'transform', { operation: 'resize', width: half, height: half });
      await undo();
      if (side === 4096) {
        const png = await command(`export png ${at}`, 'export', { format: 'png' });
        await command(`open_image png ${at}`, 'open_image', { base64: png.value.base64, name: 'big.png' });
      }
    }
    await runCommand('new_document', { width: 1024, height: 704 });
  } finally {
    unmount();
  }
}
