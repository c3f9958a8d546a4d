import { test, assert } from '../../harness.js';
import html from '../../../index.html';
import { freshDocument, bytesOf, pixelAt, labels } from '../app/fixture.js';
import { polygonSelection, selectionContains } from '../../../src/selection/selection.js';
import { readRegion } from '../../../src/clipboard/region.js';
import { SystemClipboard } from '../../../src/clipboard/system-clipboard.js';
import { NOTHING_TO_COPY, PASTED, NO_CLIPBOARD_IMAGE } from '../../../src/clipboard/clipboard.js';

const status = () => document.getElementById('status-msg').textContent;
const RED = { r: 1, g: 0, b: 0, a: 1 };

// The page's own paste-size dialog, taken from its markup.
function pasteDialog() {
  let dialog = document.getElementById('paste-size-dialog');
  if (!dialog) {
    const markup = new DOMParser().parseFromString(html, 'text/html').getElementById('paste-size-dialog');
    dialog = document.importNode(markup, true);
    document.body.appendChild(dialog);
  }
  return dialog;
}

// Waits for a condition, one animation frame at a time.
async function until(cond, what) {
  for (let i = 0; i < 600; i++) {
    if (cond()) return;
    await new Promise((r) => requestAnimationFrame(r));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// A document whose system clipboard holds nothing, so pastes take the in-app copy.
function clipDocument(w = 64, h = 48, background = 'white') {
  const app = freshDocument(w, h, background);
  app.systemClipboard = new SystemClipboard({ read: async () => null });
  app.clipboard = null;
  app.lastPointer = undefined;
  app.afterPaste = null;
  app.setSelection(null);
  return app;
}

async function pngBlob(w, h, paint) {
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  paint(canvas.getContext('2d'));
  return new Promise((r) => canvas.toBlob(r, 'image/png'));
}

test('a lasso copy and paste keep the shape: only its pixels, the same selection at the new place', async () => {
  const app = clipDocument();
  app.brushEngine.fillRect(app.activeLayer(), 0, 0, 64, 48, RED);
  app.setSelection({ ...polygonSelection([{ x: 10, y: 10 }, { x: 30, y: 10 }, { x: 10, y: 30 }]), source: 'lasso' });
  const sel = app.selection;
  assert.ok(app.copySelection());
  assert.equal(status(), 'Copied 20 × 20');
  let switched = 0;
  app.afterPaste = () => switched++;
  app.lastPointer = { x: 40, y: 30 };
  await app.pasteClipboard(null);
  assert.equal(status(), PASTED);
  assert.equal(switched, 1);
  const top = app.layers[app.layers.length - 1];
  assert.equal(top.name, 'Pasted');
  assert.equal(app.activeLayer(), top);
  assert.deepEqual(labels(app), ['Paste']);
  const s = app.selection;
  assert.deepEqual([s.x, s.y, s.w, s.h, s.source], [30, 20, 20, 20, null]);
  assert.deepEqual(s.mask, sel.mask);
  const b = bytesOf(app, top);
  for (let y = 0; y < 48; y++) {
    for (let x = 0; x < 64; x++) {
      const want = selectionContains(s, x, y) ? [255, 0, 0, 255] : [0, 0, 0, 0];
      assert.deepEqual(pixelAt(app, b, x, y), want, `${x}, ${y}`);
    }
  }
  app.history.undo();
  assert.ok(bytesOf(app, top).every((v) => v === 0), 'undo empties the pasted layer');
  assert.equal(app.layers[app.layers.length - 1], top, 'the layer stays');
});

test('copy: without a selection, merged, and on an empty layer over white', () => {
  const app = clipDocument();
  assert.equal(app.copySelection(), false);
  assert.equal(status(), NOTHING_TO_COPY);
  const top = app.addLayer('Top');
  app.brushEngine.fillRect(top, 0, 0, 8, 48, RED);
  app.setSelection({ x: 4, y: 0, w: 8, h: 2, mask: null, source: 'rect' });

  assert.ok(app.copySelection({ merged: true }));
  assert.equal(status(), 'Copied merged 8 × 2');
  const px = (i) => Array.from(app.clipboard.straight.subarray(i * 4, i * 4 + 4));
  assert.deepEqual([px(0), px(3), px(4), px(7)], [[255, 0, 0, 255], [255, 0, 0, 255], [255, 255, 255, 255], [255, 255, 255, 255]]);

  app.setSelection({ x: 20, y: 0, w: 5, h: 5, mask: null, source: 'rect' });
  assert.ok(app.copySelection());
  assert.equal(status(), 'Copied 5 × 5 (merged — active layer was empty here)');
  assert.ok(app.clipboard.straight.every((v) => v === 255), 'the white of the composite');

  app.setActiveLayer(app.layers[0]);
  assert.ok(app.copySelection());
  assert.equal(status(), 'Copied 5 × 5');
});

test('a copy cut by the layer edge keeps the selection mask, cropped with the rectangle', () => {
  const app = clipDocument(64, 48);
  const small = app.compositor.makeTarget(12, 12);
  app.compositor.clearTarget(small, 1, 0, 0, 1);
  const mask = new Uint8Array(16 * 16);
  for (let i = 0; i < 16 * 16; i++) mask[i] = (i % 16) % 2; // odd columns selected
  const region = readRegion(app.compositor, small, { x: 4, y: 4, w: 16, h: 16, mask });
  small.dispose();
  assert.deepEqual([region.x, region.y, region.w, region.h], [4, 4, 8, 8]);
  assert.equal(region.mask.length, 64);
  for (let i = 0; i < 64; i++) {
    const selected = (i % 8) % 2 === 1;
    assert.equal(region.mask[i], selected ? 1 : 0, `mask ${i}`);
    assert.equal(region.straight[i * 4 + 3], selected ? 255 : 0, `alpha ${i}`);
  }
});

test('cut erases only the selection from the active layer and undoes exactly', () => {
  const app = clipDocument();
  app.brushEngine.fillRect(app.activeLayer(), 0, 0, 64, 48, RED);
  app.setSelection({ ...polygonSelection([{ x: 5, y: 5 }, { x: 40, y: 8 }, { x: 20, y: 40 }]), source: 'lasso' });
  const sel = app.selection;
  const before = bytesOf(app);
  assert.deepEqual(app.cutSelection(), { copied: true, cut: true });
  assert.equal(status(), `Cut ${sel.w} × ${sel.h}`);
  assert.deepEqual(labels(app), ['Cut']);
  const after = bytesOf(app);
  for (let y = 0; y < 48; y += 1) {
    for (let x = 0; x < 64; x += 1) {
      const want = selectionContains(sel, x, y) ? [0, 0, 0, 0] : pixelAt(app, before, x, y);
      assert.deepEqual(pixelAt(app, after, x, y), want, `${x}, ${y}`);
    }
  }
  app.history.undo();
  assert.deepEqual(bytesOf(app), before);
});

// Paint on the bottom layer, an empty layer above it active: the cut copies the merged picture,
// removes nothing and records nothing, and says so; over nothing at all it copies transparency.
test('a cut where the active layer is empty copies, records no step and says that nothing was cut', () => {
  const app = clipDocument(64, 48, 'none');
  app.brushEngine.fillRect(app.layers[0], 0, 0, 30, 48, RED);
  const top = app.addLayer('Layer 2');
  const before = app.layers.map((l) => bytesOf(app, l));
  const check = (what, text, clip) => {
    const done = app.cutSelection();
    assert.deepEqual(labels(app), [], `${what}: no step`);
    assert.equal(status(), text, what);
    assert.deepEqual(done, { copied: true, cut: false }, what);
    app.layers.forEach((l, i) => assert.deepEqual(bytesOf(app, l), before[i], `${what}: layer ${i} unchanged`));
    assert.deepEqual(Array.from(app.clipboard.straight.subarray(0, 4)), clip, `${what}: the copy`);
  };
  app.setSelection({ x: 10, y: 5, w: 12, h: 9, mask: null, source: 'rect' });
  check('over paint', 'Nothing cut — the layer "Layer 2" is empty in the selection; copied 12 × 9 from the merged picture instead', [255, 0, 0, 255]);
  app.setSelection({ x: 40, y: 5, w: 6, h: 4, mask: null, source: 'rect' });
  check('over nothing', 'Nothing cut — the layer "Layer 2" is empty in the selection; copied 6 × 4 of transparent pixels', [0, 0, 0, 0]);
  // The layer below, where the paint is, is cut as before.
  app.setActiveLayer(app.layers[0]);
  app.setSelection({ x: 10, y: 5, w: 12, h: 9, mask: null, source: 'rect' });
  assert.deepEqual(app.cutSelection(), { copied: true, cut: true });
  assert.deepEqual(labels(app), ['Cut']);
  assert.deepEqual(pixelAt(app, bytesOf(app, app.layers[0]), 15, 8), [0, 0, 0, 0]);
  assert.ok(bytesOf(app, top).every((v) => v === 0));
});

test('a paste that free memory cannot hold is refused before anything changes, enlarging or not', async () => {
  const px = (w, h) => w * h * 4;
  const wide = await pngBlob(80, 40, (ctx) => {
    ctx.fillStyle = '#00f';
    ctx.fillRect(0, 0, 80, 40);
  });
  const attempts = [
    // The in-app copy of 20 × 10: the new layer, the upload and the layer's undo readback.
    ['in-app copy', null, 2 * px(64, 48) + px(20, 10), [64, 48]],
    // Enlarging the blank canvas to 80 × 48 first: its canvas size (one new target, what the other
    // of two layers grows by, their readbacks) comes before the pasted layer's undo readback at the
    // new size.
    ['wider image', wide, px(64, 48) + px(80, 40) + px(80, 48) + px(80, 48) + (px(80, 48) - px(64, 48)) + 2 * px(64, 48), [80, 48]],
  ];
  for (const [name, given, needed, size] of attempts) {
    const app = clipDocument(64, 48, 'none');
    if (!given) {
      app.brushEngine.fillRect(app.activeLayer(), 0, 0, 64, 48, RED);
      app.setSelection({ x: 5, y: 5, w: 20, h: 10 });
      assert.ok(app.copySelection());
    }
    const realFree = app.freeMemory;
    try {
      app.freeMemory = () => needed - 1;
      await assert.rejects(app.pasteClipboard(given, { blankCanvas: 'resize' }),
        'Pasting needs about 1 MiB more memory and this machine has 0 MiB free; nothing was changed', name);
      assert.deepEqual([app.compositor.width, app.compositor.height], [64, 48], name);
      assert.deepEqual(app.layers.map((l) => l.name), ['Background'], `${name}: no layer added`);
      assert.deepEqual(labels(app), [], `${name}: nothing recorded`);
      app.freeMemory = () => needed;
      assert.ok((await app.pasteClipboard(given, { blankCanvas: 'resize' })).pasted, `${name} fits in exactly what it needs`);
      assert.deepEqual([app.compositor.width, app.compositor.height], size, name);
    } finally {
      app.freeMemory = realFree;
    }
  }
});

test('a paste larger than a blank canvas asks; its three answers', async () => {
  const dialog = pasteDialog();
  const blob = await pngBlob(2000, 1500, (ctx) => {
    ctx.fillStyle = '#00f';
    ctx.fillRect(0, 0, 2000, 1500);
  });
  const answer = async (app, value) => {
    const done = app.pasteClipboard(blob);
    await until(() => dialog.open, 'the dialog');
    assert.equal(document.getElementById('paste-size-message').textContent,
      'The clipboard image is 2000 × 1500 px; this blank canvas is 1024 × 704 px. Enlarge it to 2000 × 1500 px to keep the whole image?');
    assert.equal(document.activeElement.value, 'resize', 'the primary answer has the focus');
    if (value === 'cancel') dialog.close(); // as Escape: the return value stays "cancel"
    else dialog.querySelector(`button[value="${value}"]`).click();
    await done;
  };

  let app = clipDocument(1024, 704);
  await answer(app, 'cancel');
  assert.equal(app.layers.length, 1);
  assert.deepEqual(labels(app), []);

  app = clipDocument(1024, 704);
  await answer(app, 'crop');
  assert.deepEqual([app.compositor.width, app.compositor.height], [1024, 704]);
  assert.deepEqual(labels(app), ['Paste']);
  assert.deepEqual([app.selection.x, app.selection.y, app.selection.w, app.selection.h], [0, 0, 1024, 704]);
  assert.deepEqual(pixelAt(app, bytesOf(app), 1023, 703), [0, 0, 255, 255]);

  app = clipDocument(1024, 704);
  await answer(app, 'resize');
  assert.deepEqual([app.compositor.width, app.compositor.height], [2000, 1500]);
  assert.deepEqual(labels(app), ['Canvas size 2000×1500', 'Paste']);
  assert.deepEqual(app.layers.map((l) => l.name), ['Background', 'Pasted']);
  const bottom = bytesOf(app, app.layers[0]);
  assert.deepEqual(pixelAt(app, bottom, 1999, 1499), [255, 255, 255, 255], 'the enlarged background is white');
  assert.deepEqual(pixelAt(app, bytesOf(app), 0, 0), [0, 0, 255, 255]);
  assert.deepEqual(pixelAt(app, bytesOf(app), 1999, 1499), [0, 0, 255, 255]);
  assert.deepEqual([app.selection.x, app.selection.y, app.selection.w, app.selection.h], [0, 0, 2000, 1500]);
  app.history.undo();
  app.history.undo();
  assert.deepEqual([app.compositor.width, app.compositor.height], [1024, 704], 'undo gives the old size back');

  // A second paste while the question is open adds nothing; a painted canvas is not asked.
  app = clipDocument(1024, 704);
  const first = app.pasteClipboard(blob);
  await until(() => dialog.open, 'the dialog');
  await app.pasteClipboard(blob);
  dialog.querySelector('button[value="crop"]').click();
  await first;
  assert.equal(app.layers.length, 2, 'one pasted layer');
  app = clipDocument(1024, 704);
  app.brushEngine.fillRect(app.activeLayer(), 5, 5, 1, 1, RED);
  await app.pasteClipboard(blob);
  assert.ok(!dialog.open);
  assert.deepEqual([app.compositor.width, app.compositor.height, app.layers.length], [1024, 704, 2]);
  freshDocument();
});

test('a paste stops when the document is replaced while its size question is open', async () => {
  const dialog = pasteDialog();
  const blob = await pngBlob(2000, 1500, (ctx) => {
    ctx.fillStyle = '#00f';
    ctx.fillRect(0, 0, 2000, 1500);
  });
  // New from the menu keeps the size here; an agent's new_document may change it.
  for (const [w, h, answer] of [[1024, 704, 'resize'], [1024, 704, 'crop'], [300, 200, 'crop']]) {
    const app = clipDocument(1024, 704);
    const done = app.pasteClipboard(blob);
    await until(() => dialog.open, 'the dialog');
    app.newDocument(w, h);
    dialog.querySelector(`button[value="${answer}"]`).click();
    await done;
    const label = `${w}×${h}, ${answer}`;
    assert.deepEqual([app.compositor.width, app.compositor.height], [w, h], label);
    assert.deepEqual(app.layers.map((l) => l.name), ['Background'], label);
    assert.deepEqual(labels(app), [], label);
  }
  freshDocument();
});

test('a blank canvas is all transparent, or white at the bottom only', () => {
  const WHITE = { r: 1, g: 1, b: 1, a: 1 };
  const cases = [
    // [background, paint the upper layer with, want]
    ['white', null, 'white'],
    ['none', null, 'none'],
    ['white', WHITE, null],
    ['none', WHITE, null],
    ['white', RED, null],
  ];
  for (const [background, upper, want] of cases) {
    const app = clipDocument(16, 8, background);
    const layer = app.addLayer('Upper');
    if (upper) app.brushEngine.fillRect(layer, 0, 0, 16, 8, upper);
    assert.equal(app.blankCanvasBackground(), want, `${background} under ${upper ? JSON.stringify(upper) : 'nothing'}`);
  }
  freshDocument();
});

test('a paste wider than any canvas offers only a size that can be made; a refused enlargement pastes nothing', async () => {
  const dialog = pasteDialog();
  const blob = await pngBlob(9000, 80, (ctx) => {
    ctx.fillStyle = '#0f0';
    ctx.fillRect(0, 0, 9000, 80);
  });
  const message = () => document.getElementById('paste-size-message').textContent;
  let app = clipDocument(1024, 704);
  let done = app.pasteClipboard(blob);
  await until(() => dialog.open, 'the dialog');
  assert.equal(message(), 'The clipboard image is 9000 × 80 px; this blank canvas is 1024 × 704 px. ' +
    'Enlarge it to 8192 × 704 px (the largest this program can make) and crop the image to fit?');
  dialog.querySelector('button[value="resize"]').click();
  await done;
  assert.equal(status(), PASTED);
  assert.deepEqual([app.compositor.width, app.compositor.height], [8192, 704]);
  assert.deepEqual(labels(app), ['Canvas size 8192×704', 'Paste']);
  assert.deepEqual(pixelAt(app, bytesOf(app), 8191, 79), [0, 255, 0, 255]);

  // The enlargement is refused after the question (here: the GPU's limit drops below it).
  app = clipDocument(1024, 704);
  const caps = app.compositor.renderer.capabilities;
  const gpuLimit = caps.maxTextureSize;
  done = app.pasteClipboard(blob);
  await until(() => dialog.open, 'the dialog');
  caps.maxTextureSize = 4096;
  try {
    dialog.querySelector('button[value="resize"]').click();
    await done;
  } finally {
    caps.maxTextureSize = gpuLimit;
  }
  assert.equal(status(), 'Image size 8192 × 704 is larger than this GPU allows (4096 pixels per side)');
  assert.deepEqual([app.compositor.width, app.compositor.height], [1024, 704]);
  assert.deepEqual(app.layers.map((l) => l.name), ['Background'], 'no pasted layer');
  assert.equal(app.activeIndex, 0);
  assert.deepEqual(labels(app), []);
  assert.equal(app.selection, null);

  // A canvas that is already as wide as can be is not asked: the paste is cropped.
  app = clipDocument(8192, 100);
  await app.pasteClipboard(blob);
  assert.ok(!dialog.open);
  assert.deepEqual([app.compositor.width, app.compositor.height, app.layers.length], [8192, 100, 2]);
  freshDocument();
});

test('a paste lands centred on the last pointer, kept on the canvas; nothing to paste says so', async () => {
  const app = clipDocument(1024, 704);
  const blob = await pngBlob(100, 100, (ctx) => {
    ctx.fillStyle = '#0f0';
    ctx.fillRect(0, 0, 100, 100);
  });
  app.addLayer('Upper');
  app.setActiveLayer(app.layers[0]);
  app.lastPointer = { x: 10, y: 700 };
  await app.pasteClipboard(blob);
  assert.deepEqual(app.layers.map((l) => l.name), ['Background', 'Upper', 'Pasted'], 'on top, not above the active layer');
  assert.deepEqual([app.selection.x, app.selection.y], [0, 604]);
  assert.deepEqual(pixelAt(app, bytesOf(app), 0, 703), [0, 255, 0, 255]);
  assert.deepEqual(pixelAt(app, bytesOf(app), 100, 703), [0, 0, 0, 0]);

  const empty = clipDocument();
  await empty.pasteClipboard(null);
  assert.equal(status(), NO_CLIPBOARD_IMAGE);
  assert.equal(empty.layers.length, 1);
  freshDocument();
});
