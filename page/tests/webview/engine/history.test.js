import { test, assert } from '../../harness.js';
import { History } from '../../../src/engine/history.js';
import { gpu, documentOf, pixelsOf } from './gpu.js';

const brush = { size: 12, hardness: 0.5, flow: 0.8, color: { r: 0.1, g: 0.7, b: 0.3, a: 0.9 }, erase: false, chalk: false };

test('undo and redo of a stroke give the GPU layer its exact bytes back', () => {
  const { compositor: c, engine } = gpu();
  const [layer] = documentOf(50, 40, 1);
  const history = new History(c);
  const before = pixelsOf(50, 40, (x, y) => [x, y, x ^ y, 200 + (x % 50)]);
  c.writePixels(layer.target, before);
  engine.beginStroke();
  engine.strokeSegment(5, 5, 45, 35, brush);
  engine.updateStrokePreview(layer, false);
  history.push(layer, 'Brush stroke'); // the layer is still untouched here
  engine.endStroke(layer, false);
  const after = c.readPixels(layer.target);
  assert.notEqual(after.join(), before.join());
  assert.ok(history.undo());
  assert.deepEqual(c.readPixels(layer.target), before);
  assert.ok(history.redo());
  assert.deepEqual(c.readPixels(layer.target), after);
});

test('a canvas-size undo on the GPU restores size and pixels, including a layer painted at another size', () => {
  const { compositor: c, engine } = gpu();
  const [a, b] = documentOf(30, 20, 2);
  const history = new History(c);
  let restores = 0;
  history.onDocumentRestore = () => restores++;
  const pa = pixelsOf(30, 20, (x, y) => [x * 8, y * 12, 0, 255]);
  c.writePixels(a.target, pa);
  history.pushDocument([a, b], 'Canvas size 40×10');
  c.resize(40, 10);
  for (const l of [a, b]) l.replaceTarget(c.makeTarget(40, 10));
  // Layer b ends up at a size no snapshot knows (a stroke committed at a stale size).
  b.replaceTarget(c.makeTarget(16, 16));
  engine.fillRect(b, 0, 0, 16, 16, { r: 1, g: 0, b: 0, a: 1 });
  assert.ok(history.undo());
  assert.deepEqual([c.width, c.height, a.target.width, a.target.height, b.target.width, b.target.height], [30, 20, 30, 20, 30, 20]);
  assert.deepEqual(c.readPixels(a.target), pa);
  assert.ok(c.readPixels(b.target).every((v) => v === 0));
  assert.ok(history.redo());
  assert.deepEqual([c.width, c.height, b.target.width, b.target.height], [40, 10, 16, 16]);
  assert.ok(c.readPixels(b.target).every((v, i) => v === (i % 4 === 1 || i % 4 === 2 ? 0 : 255)));
  assert.ok(history.undo(), 'undo keeps working');
  assert.equal(restores, 3);
  // The screen still composites after the size changes.
  c.compositeToScreen([a, b]);
});
