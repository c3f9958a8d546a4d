import { test } from 'node:test';
import assert from 'node:assert/strict';
import { History, HISTORY_MAX_BYTES } from '../../../src/engine/history.js';
import { Layer } from '../../../src/engine/layer.js';
import { FakeCompositor, paint } from './fake-compositor.mjs';
import { releaseLayer } from '../../../src/app/layer-dispose.js';
import { layerAction } from '../../../src/app/layer-actions.js';

function setup(w = 4, h = 4, count = 1) {
  const c = new FakeCompositor(w, h);
  const history = new History(c);
  const layers = Array.from({ length: count }, () => new Layer(c));
  let changes = 0;
  history.onChange = () => changes++;
  return { c, history, layers, changes: () => changes };
}

// An op that records what happens to it.
function makeOp(layers = [], bytes = 0) {
  const op = { layers, bytes, undos: 0, redos: 0, disposed: 0 };
  op.undo = () => op.undos++;
  op.redo = () => op.redos++;
  op.dispose = () => op.disposed++;
  return op;
}

test('25 pushes leave 24 entries, oldest dropped', () => {
  const { history, layers } = setup();
  for (let i = 0; i < 25; i++) history.push(layers[0], `E${i}`);
  const t = history.timeline();
  assert.equal(t.entries.length, 24);
  assert.equal(t.entries[0], 'E1');
  assert.equal(t.cursor, 23);
});

test('byte cap: an entry of exactly the cap stays alone, the next push of that size removes it', () => {
  // Ops carry the byte counts, so no 256 MiB arrays are needed.
  const { history } = setup();
  const big = makeOp([], HISTORY_MAX_BYTES);
  history.pushOp('Big', big);
  assert.equal(history.undoStack.length, 1);
  assert.equal(big.disposed, 0);
  const big2 = makeOp([], HISTORY_MAX_BYTES);
  history.pushOp('Big 2', big2);
  assert.deepEqual(history.timeline().entries, ['Big 2']);
  assert.equal(big.disposed, 1);
  // An oversized single entry stays.
  const huge = makeOp([], HISTORY_MAX_BYTES * 2);
  history.pushOp('Huge', huge);
  assert.deepEqual(history.timeline().entries, ['Huge']);
  assert.equal(huge.disposed, 0);
});

test('snapshot bytes count against the cap', () => {
  const { history, layers } = setup(4, 4);
  history.push(layers[0], 'Stroke');
  assert.equal(history.totalBytes(), 64);
  history.pushOp('Op', makeOp([], 10));
  assert.equal(history.totalBytes(), 74);
});

test('push after undo empties redo and disposes its ops', () => {
  const { history, layers } = setup();
  const op = makeOp();
  history.pushOp('Merge down', op);
  history.push(layers[0], 'Stroke');
  assert.ok(history.undo());
  assert.ok(history.undo());
  assert.ok(history.canRedo());
  history.push(layers[0], 'Another');
  assert.equal(history.canRedo(), false);
  assert.equal(op.disposed, 1);
  assert.deepEqual(history.timeline(), { entries: ['Another'], cursor: 0 });
});

test('undo and redo give the exact bytes back', () => {
  const { history, layers } = setup(3, 2);
  const layer = layers[0];
  const before = Uint8Array.from({ length: 24 }, (_, i) => i * 7);
  layer.target.data.set(before);
  history.push(layer, 'Brush stroke');
  const after = Uint8Array.from({ length: 24 }, (_, i) => 255 - i);
  layer.target.data.set(after);
  assert.ok(history.undo());
  assert.deepEqual(layer.target.data, before);
  assert.ok(history.redo());
  assert.deepEqual(layer.target.data, after);
  assert.ok(history.undo());
  assert.deepEqual(layer.target.data, before);
});

test('push can take the bytes its caller has just read, saving a readback', () => {
  const { c, history, layers: [l] } = setup(2, 2);
  paint(l, 7);
  const bytes = c.readPixels(l.target);
  const reads = c.reads;
  history.push(l, 'Fill', bytes);
  assert.equal(c.reads, reads);
  paint(l, 8);
  assert.ok(history.undo());
  assert.ok(l.target.data.every((v) => v === 7));
});

test('timeline order and jumpTo both ways', () => {
  const { history, layers } = setup();
  const layer = layers[0];
  for (const [i, label] of ['A', 'B', 'C', 'D', 'E'].entries()) {
    paint(layer, i);
    history.push(layer, label);
  }
  paint(layer, 5);
  history.undo();
  history.undo();
  assert.deepEqual(history.timeline(), { entries: ['A', 'B', 'C', 'D', 'E'], cursor: 2 });
  assert.equal(layer.target.data[0], 3);
  history.jumpTo(-1);
  assert.deepEqual(history.timeline(), { entries: ['A', 'B', 'C', 'D', 'E'], cursor: -1 });
  assert.equal(layer.target.data[0], 0);
  history.jumpTo(4);
  assert.equal(history.timeline().cursor, 4);
  assert.equal(layer.target.data[0], 5);
  history.jumpTo(1);
  assert.equal(layer.target.data[0], 2);
});

test('a layer snapshot that no longer fits fails and leaves both stacks alone', () => {
  const { c, history, layers, changes } = setup(4, 4, 2);
  const [a, b] = layers;
  history.push(a, 'A1');
  history.push(b, 'B1');
  history.push(a, 'A2');
  // Layer a's target changes size outside the history.
  a.target = c.makeTarget(8, 8);
  const n = changes();
  assert.equal(history.undo(), false);
  assert.equal(changes(), n, 'no change notification for a failed undo');
  assert.deepEqual(history.timeline(), { entries: ['A1', 'B1', 'A2'], cursor: 2 });
  assert.equal(history.undo(), false, 'the entry stays next in line');
  history.jumpTo(-1);
  assert.equal(history.timeline().cursor, 2, 'jumpTo stops at the failing entry');

  // The same in the redo direction.
  const { c: c2, history: h2, layers: [l] } = setup();
  h2.push(l, 'X');
  assert.ok(h2.undo());
  l.target = c2.makeTarget(2, 2);
  assert.equal(h2.redo(), false);
  assert.deepEqual(h2.timeline(), { entries: ['X'], cursor: -1 });
  assert.equal(h2.undoStack.length, 0);
});

test('forgetLayer removes the entries about the layer alone, keeps document entries, ops disposed once', () => {
  const { history, layers } = setup(4, 4, 2);
  const [a, b] = layers;
  const opAB = makeOp([a, b]);
  const opB = makeOp([b]);
  history.push(a, 'A');
  history.pushDocument([a, b], 'Flip horizontal');
  history.pushOp('Merge down', opAB);
  history.push(b, 'B');
  history.pushOp('Other', opB);
  history.undo(); // opB to redo
  let notified = 0;
  history.onChange = () => notified++;
  history.forgetLayer(a);
  assert.deepEqual(history.timeline(), { entries: ['Flip horizontal', 'B', 'Other'], cursor: 1 });
  assert.ok(history.holds(a), 'the document entry keeps the layer');
  assert.equal(opAB.disposed, 1);
  assert.equal(opB.disposed, 0);
  assert.equal(notified, 1);
  history.clear();
  assert.equal(opB.disposed, 1);
  assert.equal(opAB.disposed, 1);
});

// The page's owner: a released layer that is not listed is freed (the page's delete takes the layer
// out of the list, then makes the history forget it).
function ownedSetup(count) {
  const s = setup(4, 4, count);
  const listed = new Set(s.layers);
  const released = [];
  s.history.onRelease = (layer) => {
    assert.ok(!s.history.holds(layer), 'a held layer is never released');
    if (!listed.has(layer)) released.push(layer);
  };
  return { ...s, listed, released };
}

test('a layer is released once, only when no entry holds it any more, whichever way its holders leave', () => {
  // A merge undone and merged again: the first op leaves with the redo stack while the second holds the layer.
  const { history, layers: [upper, lower], listed, released } = ownedSetup(2);
  history.pushOp('Merge down', makeOp([upper, lower]));
  listed.delete(upper);
  assert.ok(history.undo());
  listed.add(upper);
  listed.delete(upper);
  history.pushOp('Merge down', makeOp([upper, lower]));
  assert.deepEqual(released, [], 'the second merge still holds the upper layer');
  assert.ok(history.undo());
  listed.add(upper);
  listed.delete(upper);
  history.redo();
  history.clear();
  assert.deepEqual(released, [upper], 'freed once its last entry goes; the listed lower layer stays');

  // Several entries of a deleted layer leave together: one release.
  const t = ownedSetup(2);
  const [a, gone] = t.layers;
  t.history.pushDocument([a, gone], 'Flip horizontal');
  t.history.push(gone, 'Stroke');
  t.history.pushDocument([a, gone], 'Flip vertical');
  t.listed.delete(gone);
  t.history.forgetLayer(gone);
  assert.deepEqual(t.released, [], 'the document entries keep it');
  for (let i = 0; i < 24; i++) t.history.push(a, `E${i}`);
  assert.deepEqual(t.released, [gone], 'released when the limits take its last entry');
});

test('after a delete, undo then redo of a document entry gives the other layers back byte for byte', () => {
  const { history, layers: [a, gone], listed } = ownedSetup(2);
  paint(a, 1);
  paint(gone, 2);
  history.pushDocument([a, gone], 'Flip horizontal');
  paint(a, 3);
  listed.delete(gone);
  history.forgetLayer(gone);
  assert.deepEqual(history.timeline().entries, ['Flip horizontal']);
  assert.ok(history.undo());
  assert.ok(a.target.data.every((v) => v === 1), 'undo brings the earlier pixels');
  assert.ok(history.redo());
  assert.ok(a.target.data.every((v) => v === 3), 'redo brings the flipped pixels again');
});

test('a forgotten redo entry takes the redo entries recorded on top of it', () => {
  const { history, layers: [a, b] } = ownedSetup(2);
  history.push(a, 'Before');
  history.pushOp('Merge down', makeOp([b, a]));
  history.pushDocument([a], 'Flip horizontal');
  history.push(a, 'After');
  history.undo();
  history.undo();
  history.undo();
  // Redo order: Merge down, Flip horizontal, After. The flip and the stroke were made over the merge.
  history.forgetLayer(b);
  assert.deepEqual(history.timeline(), { entries: ['Before'], cursor: 0 });
});

test('every op is disposed exactly once whichever way it leaves', () => {
  const { history, layers } = setup();
  const ops = Array.from({ length: 30 }, () => makeOp());
  for (let i = 0; i < 26; i++) history.pushOp(`op${i}`, ops[i]); // 2 dropped by the count limit
  history.undo();
  history.undo(); // ops 25, 24 on redo
  history.redo(); // op 24 back; undo/redo moves dispose nothing
  history.push(layers[0], 'Stroke'); // op 25 discarded with the redo stack
  history.clear(); // the rest
  for (let i = 0; i < 26; i++) assert.equal(ops[i].disposed, 1, `op${i}`);
  assert.equal(ops[24].undos, 1);
  assert.equal(ops[24].redos, 1);
});

test('document undo and redo restore size and pixels, and notify the app', () => {
  const { c, history, layers } = setup(4, 4, 2);
  const [a, b] = layers;
  paint(a, 10);
  paint(b, 20);
  let restores = 0;
  history.onDocumentRestore = () => restores++;
  history.pushDocument([a, b], 'Canvas size 8×2');
  c.resize(8, 2);
  a.replaceTarget(c.makeTarget(8, 2));
  b.replaceTarget(c.makeTarget(8, 2));
  paint(a, 11);
  paint(b, 21);
  a.ensurePreviewTarget();
  a.previewOffset = { x: 3, y: 0 };
  assert.ok(history.undo());
  assert.deepEqual([c.width, c.height], [4, 4]);
  for (const [layer, v] of [[a, 10], [b, 20]]) {
    assert.deepEqual([layer.target.width, layer.target.height], [4, 4]);
    assert.ok(layer.target.data.every((x) => x === v));
  }
  assert.equal(a.previewTarget, null);
  assert.deepEqual(a.previewOffset, { x: 0, y: 0 });
  assert.equal(restores, 1);
  assert.ok(history.redo());
  assert.deepEqual([c.width, c.height], [8, 2]);
  assert.ok(a.target.data.every((x) => x === 11) && a.target.data.length === 64);
  assert.equal(restores, 2);
});

// Three layers and one added after the step (reshaped, not snapshotted); the write of the layer
// named fails. State: each layer's size and first byte, and the document's size.
test('a document undo or redo that fails on a later layer leaves every layer and the size as before it, and runs again', () => {
  const state = (c, layers) => [[c.width, c.height], ...layers.map((l) => [l.target.width, l.target.height, l.target.data[0]])];
  for (const step of ['undo', 'redo']) {
    for (const failing of [1, 2, 'the added layer']) {
      const what = `${step}, failing on layer ${failing}`;
      const { c, history, layers } = setup(4, 4, 3);
      const added = new Layer(c);
      history.listedLayers = () => [...layers, added];
      const { reshape } = recordingReshape(c);
      layers.forEach((l, i) => paint(l, 10 + i));
      history.pushDocument(layers, 'Canvas size 8×2', reshape);
      c.resize(8, 2);
      layers.forEach((l, i) => {
        l.replaceTarget(c.makeTarget(8, 2));
        paint(l, 20 + i);
      });
      added.replaceTarget(c.makeTarget(8, 2));
      paint(added, 50);
      if (step === 'redo') assert.ok(history.undo(), `${what}: the redo entry is made`);
      const before = state(c, [...layers, added]);
      const timeline = history.timeline();
      const writePixels = c.writePixels;
      const reshapeStep = reshape[step];
      // The undo reshapes the added layer; the redo holds its snapshot (taken by the undo) and writes it.
      if (failing === 'the added layer' && step === 'undo') {
        reshape.undo = () => {
          throw new Error('GPU context lost');
        };
      } else {
        const value = failing === 'the added layer' ? 50 : (step === 'undo' ? 10 : 20) + failing;
        c.writePixels = function failingWrite(t, pixels) {
          if (pixels[0] === value) throw new Error('GPU context lost');
          return writePixels.call(this, t, pixels);
        };
      }
      assert.throws(() => history[step](), /GPU context lost/, what);
      c.writePixels = writePixels;
      reshape[step] = reshapeStep;
      assert.deepEqual(state(c, [...layers, added]), before, `${what}: the document is as before`);
      assert.deepEqual(history.timeline(), timeline, `${what}: the history is as before`);
      assert.ok(history[step](), `${what}: the retry runs`);
      const want = step === 'undo' ? [10, 11, 12, 150] : [20, 21, 22, 50];
      assert.deepEqual(state(c, [...layers, added]).slice(1).map((s) => s[2]), want, `${what}: the retry restores every layer`);
      assert.ok(layers.every((l) => l.target.data.every((v) => v === l.target.data[0])), `${what}: whole layers`);
    }
  }
});

// The restore reads each layer for the way back just before it writes that layer's snapshot and
// gives the snapshot up at once, so it never holds more than one layer beyond the two sides' ones.
test('a document restore goes one layer at a time: each used snapshot goes back to the pool before the next layer is read', () => {
  const { c, history, layers } = setup(4, 4, 3);
  history.listedLayers = () => layers;
  const order = [];
  c.bytes = { give: (bytes) => order.push(['give', bytes[0]]) };
  const readPixels = c.readPixels;
  c.readPixels = function reading(t) {
    order.push(['read', t.data[0]]);
    return readPixels.call(this, t);
  };
  layers.forEach((l, i) => paint(l, 1 + i));
  history.pushDocument(layers, 'Resize');
  layers.forEach((l, i) => paint(l, 11 + i));
  order.length = 0;
  assert.ok(history.undo());
  assert.deepEqual(order, [['read', 11], ['give', 1], ['read', 12], ['give', 2], ['read', 13], ['give', 3]]);
  assert.ok(layers.every((l, i) => l.target.data.every((v) => v === 1 + i)));
});

test('a document restore meeting a layer of another size gives it the restored size', () => {
  // Canvas change, then the layer is painted at a size the snapshot does not know
  // (it was swapped for a target of yet another size): undo and redo keep working.
  const { c, history, layers } = setup(4, 4, 1);
  const [a] = layers;
  paint(a, 1);
  history.pushDocument([a], 'Canvas size 6×6');
  c.resize(6, 6);
  a.replaceTarget(c.makeTarget(6, 6));
  paint(a, 2);
  a.replaceTarget(c.makeTarget(5, 3));
  paint(a, 3);
  assert.ok(history.undo());
  assert.deepEqual([a.target.width, a.target.height], [4, 4]);
  assert.ok(a.target.data.every((x) => x === 1));
  assert.ok(history.redo());
  assert.deepEqual([a.target.width, a.target.height], [5, 3]);
  assert.ok(a.target.data.every((x) => x === 3));
  assert.ok(history.undo());
  assert.ok(a.target.data.every((x) => x === 1));
  // A layer stroke after the restore still undoes.
  history.push(a, 'Brush stroke');
  paint(a, 9);
  assert.ok(history.undo());
  assert.ok(a.target.data.every((x) => x === 1));
});

test('byte cap holds after undo and redo, never dropping the entry just moved', () => {
  const MiB = 1024 * 1024;
  const side = 4096; // one 4096×4096 snapshot = 64 MiB

  // Undo: the "after" snapshot of a shrinking edit is large.
  {
    const { c, history, layers: [l] } = setup(1, 1);
    history.pushDocument([l], 'Canvas size 4096×4096');
    c.resize(side, side);
    l.replaceTarget(c.makeTarget(side, side));
    const big = makeOp([], 200 * MiB);
    history.pushOp('Big', big);
    assert.ok(history.undo()); // Big → redo
    assert.ok(history.undo()); // 64 MiB after-snapshot joins the redo stack: 264 MiB
    assert.ok(history.totalBytes() <= HISTORY_MAX_BYTES);
    assert.equal(big.disposed, 1, 'the redo entry furthest away made room');
    assert.deepEqual(history.timeline(), { entries: ['Canvas size 4096×4096'], cursor: -1 });
    assert.ok(history.redo(), 'the moved entry still works');
    assert.deepEqual([c.width, c.height], [side, side]);
  }

  // Redo: the layer grew outside the history, so the new "before" snapshot is large.
  {
    const { c, history, layers: [l] } = setup(1, 1);
    const big = makeOp([], 200 * MiB);
    history.pushOp('Big', big);
    history.pushDocument([l], 'Canvas size 2×2');
    c.resize(2, 2);
    l.replaceTarget(c.makeTarget(2, 2));
    assert.ok(history.undo());
    l.replaceTarget(c.makeTarget(side, side)); // e.g. a stroke committed at a stale size
    assert.ok(history.redo());
    assert.ok(history.totalBytes() <= HISTORY_MAX_BYTES);
    assert.equal(big.disposed, 1, 'the oldest undo entry made room');
    assert.deepEqual(history.timeline(), { entries: ['Canvas size 2×2'], cursor: 0 });
    assert.ok(history.undo(), 'the moved entry still works');
    assert.deepEqual([l.target.width, l.target.height], [side, side]);
  }
});

// Snapshot arrays go back to the compositor's pool once nothing in the history holds them, and
// never while an entry still does (the pool hands them to the next readback to overwrite).
test('snapshot arrays are recycled exactly when they leave the history', () => {
  const { c, history, layers } = setup(2, 2, 2);
  const given = [];
  c.bytes = { give: (bytes) => given.push(bytes) };
  const held = () => [...history.undoStack, ...history.redoStack].flatMap((e) => {
    const snap = e.before || e.after;
    if (snap) return [snap.pixels];
    const doc = e.beforeDoc || e.afterDoc;
    return doc ? doc.layers.map((s) => s.pixels) : [];
  });
  const check = (what, count) => {
    assert.equal(given.length, count, `${what}: arrays recycled`);
    assert.equal(new Set(given).size, given.length, `${what}: each once`);
    for (const bytes of held()) assert.ok(!given.includes(bytes), `${what}: a held snapshot was recycled`);
  };
  const [a, b] = layers;
  paint(a, 1);
  history.push(a, 'One');
  paint(a, 2);
  history.pushDocument(layers, 'Doc');
  paint(a, 3);
  paint(b, 3);
  check('pushes', 0);
  const restoredLayer = history.undoStack[1].beforeDoc.layers.map((s) => s.pixels);
  assert.ok(history.undo());
  check('document undo', 2);
  assert.deepEqual(given, restoredLayer);
  assert.ok(history.undo());
  check('layer undo', 3);
  assert.ok(a.target.data.every((v) => v === 1), 'the restored bytes are intact');
  assert.ok(history.redo());
  check('layer redo', 4);
  history.push(b, 'Two');
  check('a push drops the redo entry', 6);
  history.forgetLayer(b);
  check('forgetLayer', 7);
  history.clear();
  check('clear', 8);
  for (let i = 0; i < 25; i++) history.push(a, `E${i}`);
  check('the entry limit', 9);
});

// A reshape that records its calls and gives the layer a target of the document's size holding a
// mark of where it went (its old first byte plus 100 one way, minus 100 the other).
function recordingReshape(c) {
  const calls = { undo: [], redo: [] };
  const move = (side, delta) => (layer) => {
    calls[side].push(layer);
    const old = layer.target.data[0];
    layer.replaceTarget(c.makeTarget(c.width, c.height));
    paint(layer, old + delta);
  };
  return { calls, reshape: { undo: move('undo', 100), redo: move('redo', -100) } };
}

test('a document restore takes listed layers it has no snapshot of through the step, and back exactly', () => {
  const { c, history, layers: [a] } = setup(4, 4, 1);
  const listed = [a];
  history.listedLayers = () => listed;
  const { calls, reshape } = recordingReshape(c);
  paint(a, 1);
  history.pushDocument([a], 'Canvas size 8×2', reshape);
  c.resize(8, 2);
  a.replaceTarget(c.makeTarget(8, 2));
  paint(a, 2);
  const added = new Layer(c); // made after the step, at its size
  listed.push(added);
  paint(added, 7);
  const size = (l) => [l.target.width, l.target.height];

  assert.ok(history.undo());
  assert.deepEqual(calls.undo, [added], 'only the layer without a snapshot is reshaped');
  assert.deepEqual([size(a), size(added)], [[4, 4], [4, 4]]);
  assert.ok(a.target.data.every((v) => v === 1) && added.target.data.every((v) => v === 107));

  const later = new Layer(c); // made after the undo, at the earlier size
  listed.push(later);
  paint(later, 150);
  assert.ok(history.redo());
  assert.deepEqual(calls.redo, [later], 'redo reshapes the layer added since the undo');
  assert.deepEqual([size(a), size(added), size(later)], [[8, 2], [8, 2], [8, 2]]);
  assert.ok(added.target.data.every((v) => v === 7), 'the layer reshaped by the undo comes back byte for byte');
  assert.ok(later.target.data.every((v) => v === 50));

  assert.ok(history.undo());
  assert.equal(calls.undo.length, 1, 'every listed layer is held now: nothing more is reshaped');
  assert.ok(later.target.data.every((v) => v === 150) && added.target.data.every((v) => v === 107));
  // A stroke on a reshaped layer undoes: its snapshot fits.
  history.push(added, 'Brush stroke');
  paint(added, 9);
  assert.ok(history.undo());
  assert.ok(added.target.data.every((v) => v === 107));

  // Without a reshape, a listed layer of another size still ends at the document's size.
  const t = setup(4, 4, 1);
  const extra = [];
  t.history.listedLayers = () => [t.layers[0], ...extra];
  t.history.pushDocument([t.layers[0]], 'Document change');
  t.c.resize(6, 6);
  t.layers[0].replaceTarget(t.c.makeTarget(6, 6));
  extra.push(new Layer(t.c));
  assert.ok(t.history.undo());
  assert.deepEqual(size(extra[0]), [4, 4]);
});

test('an inverse step that throws on a layer turns back the layers it had turned; once it can run, it steps as before', () => {
  const { c, history, layers: [a, b] } = setup(4, 4, 2);
  history.listedLayers = () => [a, b];
  const { calls, reshape } = recordingReshape(c);
  paint(a, 1);
  paint(b, 2);
  history.pushInverse('Rotate', reshape, { before: { width: 4, height: 4 }, after: { width: 4, height: 4 } });
  const undo = reshape.undo;
  reshape.undo = (layer) => {
    if (layer === b) throw new Error('GPU context lost');
    undo(layer);
  };
  assert.throws(() => history.undo(), /GPU context lost/);
  assert.deepEqual(calls.redo, [a], 'the turned layer is turned back');
  assert.ok(a.target.data.every((v) => v === 1) && b.target.data.every((v) => v === 2), 'both as before the undo');
  assert.deepEqual(history.timeline(), { entries: ['Rotate'], cursor: 0 });
  reshape.undo = undo;
  assert.ok(history.undo());
  assert.ok(a.target.data.every((v) => v === 101) && b.target.data.every((v) => v === 102), 'each layer turned once');
});

// The page's delete: out of the list, forgotten by the history, freed unless an entry holds it.
test('a layer deleted while only a redo entry holds it stays for the redo', () => {
  const { c, history, layers } = setup(2, 1, 2);
  const app = {
    layers: [...layers], activeIndex: 1, history, toolManager: null,
    activeLayer() { return this.layers[this.activeIndex]; },
  };
  history.listedLayers = () => app.layers;
  history.onRelease = (layer) => releaseLayer(app, layer);
  const [a, b] = layers;
  const flip = (layer) => layer.target.data.reverse();
  paint(a, 1);
  b.target.data.set([1, 2, 3, 4, 5, 6, 7, 8]);
  history.pushDocument(app.layers, 'Flip horizontal', { undo: flip, redo: flip });
  app.layers.forEach(flip);
  assert.ok(history.undo());
  layerAction(app, 'delete');
  assert.deepEqual(app.layers, [a]);
  assert.ok(b.target, 'the redo entry keeps the deleted layer');
  assert.ok(history.redo());
  assert.deepEqual([...b.target.data], [8, 7, 6, 5, 4, 3, 2, 1], 'the flip is redone on the kept layer too');
  assert.equal(c.width, 2);
});

test('a step whose restore throws leaves both stacks, their entries and the notifications as they were', () => {
  const LOST = 'GPU context lost';
  const fail = () => {
    throw new Error(LOST);
  };
  // Each case: how the step is made to throw; the top entry of each stack is of the kind named.
  const cases = [
    ['layer entry, the readback of the way back fails', 'layer', (c) => { c.readPixels = fail; }],
    ['layer entry, the write fails', 'layer', (c) => { c.writePixels = fail; }],
    ['document entry, the write fails', 'doc', (c) => { c.writePixels = fail; }],
    ['op, its own undo or redo fails', 'op', (c, op) => { op.undo = fail; op.redo = fail; }],
  ];
  for (const [what, kind, breakIt] of cases) {
    for (const step of ['undo', 'redo', 'jump']) {
      const { c, history, layers: [a, b], changes } = setup(4, 4, 2);
      history.listedLayers = () => [a, b];
      const op = makeOp([a]);
      const record = (label) => {
        if (kind === 'layer') history.push(a, label);
        else if (kind === 'doc') history.pushDocument([a, b], label);
        else history.pushOp(label, op);
        paint(a, label.length);
      };
      record('one');
      record('two');
      record('three');
      assert.ok(history.undo(), `${what}: the redo entry is made`);
      const undoStack = [...history.undoStack];
      const redoStack = [...history.redoStack];
      const timeline = history.timeline();
      const state = history.state();
      const n = changes();
      const saved = { readPixels: c.readPixels, writePixels: c.writePixels };
      breakIt(c, op);
      const run = { undo: () => history.undo(), redo: () => history.redo(), jump: () => history.jumpTo(step === 'jump' ? -1 : 0) }[step];
      assert.throws(run, new RegExp(LOST), `${what}, ${step}`);
      assert.deepEqual(history.undoStack, undoStack, `${what}, ${step}: the undo stack is whole`);
      assert.deepEqual(history.redoStack, redoStack, `${what}, ${step}: the redo stack is whole`);
      assert.deepEqual(history.timeline(), timeline, `${what}, ${step}: the timeline is unchanged`);
      assert.equal(history.state(), state, `${what}, ${step}: the state name is unchanged`);
      assert.equal(changes(), n, `${what}, ${step}: no change notification`);
      // Once the restore can run again, the same entries step as before.
      Object.assign(c, saved);
      op.undo = () => op.undos++;
      op.redo = () => op.redos++;
      assert.ok(history.undo(), `${what}, ${step}: the entry is still there to undo`);
      assert.ok(history.redo(), `${what}, ${step}: and to redo`);
      assert.deepEqual(history.timeline(), { entries: ['one', 'two', 'three'], cursor: 1 });
    }
  }
});

// A pool that hands each readback the oldest array given back of its size, as the compositor's
// pool hands its spares out: an array given back while an entry still holds it is overwritten by
// the next readback.
function reusingPool(c) {
  const spares = [];
  c.bytes = { give: (bytes) => spares.push(bytes) };
  c.readPixels = (t) => {
    c.reads++;
    const i = spares.findIndex((s) => s.length === t.data.length);
    const out = i < 0 ? new Uint8Array(t.data.length) : spares.splice(i, 1)[0];
    out.set(t.data);
    return out;
  };
  return spares;
}

// The snapshot a failed restore was to bring back is still the entry's: the retry restores it.
test('a step whose restore throws keeps its snapshot\'s pixels: once it can run, the same step restores them', () => {
  for (const kind of ['layer', 'doc']) {
    for (const step of ['undo', 'redo']) {
      const what = `${kind} entry, ${step}`;
      const { c, history, layers: [a, b] } = setup(2, 2, 2);
      history.listedLayers = () => [a, b];
      const spares = reusingPool(c);
      paint(a, 1);
      paint(b, 11);
      if (kind === 'layer') history.push(a, 'Stroke');
      else history.pushDocument([a, b], 'Flip');
      paint(a, 2);
      paint(b, 12);
      if (step === 'redo') assert.ok(history.undo(), `${what}: the redo entry is made`);
      const entry = history[step === 'undo' ? 'undoStack' : 'redoStack'].at(-1);
      const held = entry.beforeDoc?.layers ?? entry.afterDoc?.layers ?? [entry.before ?? entry.after];
      const writePixels = c.writePixels;
      c.writePixels = () => {
        throw new Error('GPU context lost');
      };
      assert.throws(() => history[step](), /GPU context lost/, what);
      c.writePixels = writePixels;
      for (const snap of held) assert.ok(!spares.includes(snap.pixels), `${what}: a snapshot the entry holds went back to the pool`);
      assert.ok(history[step](), `${what}: the retry runs`);
      const want = step === 'undo' ? [1, 11] : [2, 12];
      assert.ok(a.target.data.every((v) => v === want[0]), `${what}: the first layer's pixels are restored (${a.target.data})`);
      if (kind === 'doc') assert.ok(b.target.data.every((v) => v === want[1]), `${what}: the second layer's too (${b.target.data})`);
    }
  }
});

test('a cleared history names its states afresh: no mark taken before the clear matches after it', () => {
  const { history, layers: [a] } = setup();
  const marks = [history.state()];
  for (const label of ['one', 'two']) {
    history.push(a, label);
    marks.push(history.state());
  }
  history.markSaved(marks[1]);
  history.clear();
  assert.ok(history.atSaved(), 'the fresh document is clean');
  // The same steps again: the states they reach are new names.
  for (const label of ['one', 'two', 'three']) {
    assert.ok(!marks.includes(history.state()), `after the clear, before "${label}": a new state name`);
    history.push(a, label);
  }
  for (const mark of marks) {
    history.markSaved(mark);
    for (const step of ['undo', 'undo', 'undo', 'redo', 'redo', 'redo']) {
      history[step]();
      assert.ok(!history.atSaved(), `a mark from before the clear (${mark}) matches nothing after it`);
    }
  }
});
