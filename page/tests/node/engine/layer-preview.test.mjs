import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Layer } from '../../../src/engine/layer.js';
import { FakeCompositor } from './fake-compositor.mjs';

test('only the layer previewed last keeps an idle preview target; a running preview is never taken', () => {
  const c = new FakeCompositor(4, 4);
  const [a, b, d] = [new Layer(c), new Layer(c), new Layer(c)];
  const first = a.ensurePreviewTarget();
  assert.equal(a.ensurePreviewTarget(), first, 'the same layer reuses its own');
  b.ensurePreviewTarget();
  assert.ok(first.disposed && a.previewTarget === null, 'the idle one of another layer is let go');

  // b is showing a preview (a stroke or an effect dialog): a preview on d leaves it alone.
  b.previewTexture = b.previewTarget;
  const running = b.previewTarget;
  d.ensurePreviewTarget();
  assert.ok(!running.disposed && b.previewTarget === running);
  b.cancelPreview();

  d.dispose();
  assert.equal(c.previewOwner, null, 'a disposed layer is not remembered');
});
