// An agent merging, undoing, flipping and deleting layers: undo and redo never lose or invent
// pixels, and drawing and saving go on working afterwards.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { call, parsed, pngSize, stdioSession } from './lib/mcp.mjs';

const red = { hex: '#ff0000', alpha: 1 };
const white = { hex: '#ffffff', alpha: 1 };
const pixel = async (client, x, y) => {
  const { hex, alpha } = parsed(await call(client, 'get_pixel', { x, y }));
  return { hex, alpha };
};
const picture = async (client) => (await call(client, 'view_image')).content[0].data;
const layerNames = async (client) => parsed(await call(client, 'get_state')).layers.map((l) => l.name);

test('undo and redo around merges, flips and deletes give back exactly the picture they left', async () => {
  const s = await stdioSession();
  const out = mkdtempSync(join(tmpdir(), 'ossel-history-'));
  try {
    const { client } = s;
    const stroke = { color: '#ff0000', size: 20, hardness: 100 };

    // Merge down twice, undoing each: the upper layer keeps its pixels and the window keeps drawing.
    await call(client, 'new_document', { width: 300, height: 200 });
    await call(client, 'layer', { action: 'add' });
    await call(client, 'draw_stroke', { points: [[50, 100], [250, 100]], ...stroke });
    for (let i = 0; i < 2; i++) {
      await call(client, 'layer', { action: 'merge_down', index: 1 });
      assert.equal((await layerNames(client)).length, 1, `merge ${i + 1}`);
      await call(client, 'history', { action: 'undo' });
    }
    assert.equal((await layerNames(client)).length, 2);
    assert.deepEqual(await pixel(client, 150, 100), red, 'the upper layer is back with its stroke');
    const upper = parsed(await call(client, 'run_js', { code: 'return app.layers[1].target !== null;' })).result;
    assert.equal(upper, true, 'the upper layer still has its pixels');
    await call(client, 'draw_stroke', { points: [[50, 30], [250, 30]], ...stroke });
    assert.deepEqual(await pixel(client, 150, 30), red, 'drawing goes on');
    const saved = parsed(await call(client, 'save_image', { path: join(out, 'merged.png') }));
    assert.deepEqual(pngSize(readFileSync(saved.saved)), { width: 300, height: 200 });

    // Paint on layer 1, merge it down, flip, delete the other layer: undo and redo keep the flip.
    await call(client, 'new_document', { width: 300, height: 200 });
    await call(client, 'layer', { action: 'add' });
    await call(client, 'layer', { action: 'add' });
    await call(client, 'layer', { action: 'select', index: 1 });
    await call(client, 'draw_stroke', { points: [[30, 100], [100, 100]], ...stroke });
    await call(client, 'layer', { action: 'merge_down' });
    await call(client, 'transform', { operation: 'flip_horizontal' });
    await call(client, 'layer', { action: 'delete', index: 1 });
    assert.equal((await layerNames(client)).length, 1);
    const flipped = await picture(client);
    assert.deepEqual(await pixel(client, 234, 100), red, 'flipped');
    const undo = parsed(await call(client, 'history', { action: 'undo' }));
    assert.deepEqual(undo.entries, ['Brush stroke', 'Merge down', 'Flip horizontal']);
    assert.equal(undo.cursor, 1, 'the flip was undone');
    assert.deepEqual(await pixel(client, 65, 100), red, 'undo unflips');
    assert.deepEqual(await pixel(client, 234, 100), white);
    await call(client, 'history', { action: 'redo' });
    assert.equal(await picture(client), flipped, 'redo gives back exactly the flipped picture');
    assert.deepEqual(await layerNames(client), ['Background']);
    const again = parsed(await call(client, 'save_image', { path: join(out, 'flipped.png') }));
    assert.ok(again.bytes > 0);
  } finally {
    await s.close();
    rmSync(out, { recursive: true, force: true });
  }
});

// Layers made after a whole-document step are not in its snapshot: its undo must still bring them
// to the document's size, with their pixels moved back as the step moved the others.
test('layers added after a canvas size, resize or rotation follow its undo; fills and undo go on', async () => {
  const s = await stdioSession();
  try {
    const { client } = s;
    const steps = [
      { operation: 'canvas_size', width: 32, height: 48, anchor: 'right' },
      { operation: 'resize', width: 32 },
      { operation: 'rotate_cw' },
    ];
    for (const step of steps) {
      const what = step.operation;
      await call(client, 'new_document', { width: 64, height: 48 });
      await call(client, 'draw_shape', { shape: 'rect', x: 0, y: 0, width: 10, height: 10, color: '#ff0000' });
      await call(client, 'transform', step);
      await call(client, 'layer', { action: 'duplicate', index: 0 });
      await call(client, 'layer', { action: 'add' });
      assert.equal(parsed(await call(client, 'history', { action: 'undo' })).changed, true, what);
      const sizes = parsed(await call(client, 'run_js', {
        code: 'return app.layers.map((l) => [l.target.width, l.target.height]);',
      })).result;
      assert.deepEqual(sizes, [[64, 48], [64, 48], [64, 48]], `${what}: every layer at the document's size`);
      assert.deepEqual(await pixel(client, 5, 5), red, `${what}: the copy does not cover the red`);
      await call(client, 'fill', { x: 40, y: 30, color: '#00ff00', fill_mode: 'global', layer: 2 });
      assert.deepEqual(await pixel(client, 40, 30), { hex: '#00ff00', alpha: 1 });
      const undone = [];
      for (let i = 0; i < 2; i++) undone.push(parsed(await call(client, 'history', { action: 'undo' })).cursor);
      assert.deepEqual(undone, [0, -1], `${what}: every undo moves`);
    }
  } finally {
    await s.close();
  }
});
