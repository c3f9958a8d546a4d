import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Layer } from '../../../src/engine/layer.js';
import { FakeCompositor } from './fake-compositor.mjs';

test('only the layer previewed last keeps an idle preview target; a running preview is never taken', () => {
  const c = new FakeCompositor(4, 4);
  const [a, b, d] = [new Layer(c), new Layer(c), new Layer(c)];
  const first = a.ensurePreviewTarget();
  assert.equal(a.ensurePreviewTarget(), first, 'the same layer reuses its own');
  assert.equal(b.ensurePreviewTarget(), first, 'a layer without one is handed the idle one');
  assert.ok(!first.disposed && a.previewTarget === null);

  // b is showing a preview (a stroke or an effect dialog): a preview on d leaves it alone.
  b.previewTexture = b.previewTarget;
  const second = d.ensurePreviewTarget();
  assert.ok(second !== first && !first.disposed && b.previewTarget === first);
  b.cancelPreview();

  // b still has its own, so d's idle one goes.
  assert.equal(b.ensurePreviewTarget(), first);
  assert.ok(second.disposed && d.previewTarget === null);

  b.dispose();
  assert.equal(c.previewOwner, null, 'a disposed layer is not remembered');
});
