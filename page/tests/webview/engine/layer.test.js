import { test, assert } from '../../harness.js';
import { Layer } from '../../../src/engine/layer.js';
import { gpu, documentOf } from './gpu.js';

test('layers count ids page-wide and name themselves after them', () => {
  const [a] = documentOf(8, 8, 1);
  const { compositor } = gpu();
  const b = new Layer(compositor);
  const named = new Layer(compositor, 'Sky');
  assert.equal(b.id, a.id + 1);
  assert.equal(b.name, `Layer ${b.id}`);
  assert.equal(named.id, b.id + 1);
  assert.equal(named.name, 'Sky');
  assert.deepEqual([b.visible, b.opacity, b.blendMode, b.previewTarget, b.previewTexture], [true, 1, 0, null, null]);
  assert.deepEqual(b.previewOffset, { x: 0, y: 0 });
  assert.deepEqual([b.target.width, b.target.height], [8, 8]);
  b.dispose();
  named.dispose();
});

test('preview target: made on demand, reused, re-made at a new size; commit swaps, cancel drops', () => {
  const { compositor: c } = gpu();
  const [layer] = documentOf(8, 8, 1);
  const p = layer.ensurePreviewTarget();
  assert.equal(layer.ensurePreviewTarget(), p, 'reused');
  c.clearTarget(p, 1, 0, 0, 1);
  layer.previewTexture = p.texture;
  layer.previewOffset = { x: 2, y: 3 };
  const old = layer.target;
  layer.commitPreview();
  assert.equal(layer.target, p);
  assert.equal(layer.previewTarget, old, 'the old pixels become the next preview target');
  assert.equal(layer.previewTexture, null);
  assert.deepEqual(layer.previewOffset, { x: 2, y: 3 }, 'commit leaves the offset');
  layer.cancelPreview();
  assert.deepEqual(layer.previewOffset, { x: 0, y: 0 });
  assert.equal(layer.previewTarget, old, 'cancel keeps the preview target for reuse');
  assert.deepEqual(Array.from(c.readPixels(layer.target).subarray(0, 4)), [255, 0, 0, 255]);
  c.resize(4, 2);
  const q = layer.ensurePreviewTarget();
  assert.notEqual(q, old);
  assert.deepEqual([q.width, q.height], [4, 2]);
  const fresh = new Layer(c);
  fresh.commitPreview(); // without a preview target: nothing
  assert.equal(fresh.previewTarget, null);
  fresh.dispose();
});
