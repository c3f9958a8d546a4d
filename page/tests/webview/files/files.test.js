import { test, assert } from '../../harness.js';
import { fixtureApp, freshDocument } from '../app/fixture.js';
import { createHostFiles } from '../../../src/files/host-files.js';
import { createDocumentFiles } from '../../../src/files/session.js';
import {
  STORE, addRecentFile, listRecentFiles, openRecentDatabase, storedRecentFile, transactionDone,
} from '../../../src/files/recent.js';
import { encodeImage, targetToImageData } from '../../../src/files/save.js';
import { decodeImage, drawDecodedImage } from '../../../src/files/decode.js';
import { encodeWebp } from '../../../src/automation/webp.js';
import { encodeExr, encodePng, fakeBridge } from './images.js';
import { hasUnsavedChanges } from '../../../src/app/unsaved.js';

// 3 × 2: opaque red, half-covered green, transparent; opaque blue, faint white, opaque grey.
const PIXELS = Uint8Array.from([
  255, 0, 0, 255, 0, 200, 0, 128, 10, 20, 30, 0,
  0, 0, 255, 255, 255, 255, 255, 7, 90, 91, 92, 255,
]);

function setup() {
  const app = freshDocument(200, 100);
  const bridge = fakeBridge();
  let t = 1000;
  const recentFiles = {
    add: (file) => addRecentFile(file, { now: () => (t += 1000) }),
    list: listRecentFiles,
  };
  if (!document.getElementById('recent-list')) {
    const list = document.createElement('div');
    list.id = 'recent-list';
    list.hidden = true;
    document.body.append(list);
  }
  const files = createDocumentFiles(app, { host: createHostFiles(bridge.post), recent: recentFiles });
  document.title = 'Untitled — Ossel Paint';
  return { app, bridge, files };
}

// Straight RGBA of the flattened document, top row first.
const flattened = (app) => targetToImageData(app.compositor, app.compositor.composite(app.layers, { background: 'none' })).data;

// The straight value that survives premultiplying into an RGBA8 layer and back.
function throughLayer(c, a) {
  if (a === 0) return 0;
  const q = Math.round((c * a) / 255);
  return Math.min(255, Math.round((q * 255) / a));
}

async function openBytes(files, bridge, path, bytes) {
  bridge.files.set(path, bytes);
  bridge.pickPath = path;
  await files.openFile(await files.pickImageFile());
}

test('files: open a PNG with translucent and transparent pixels; save and reopen keeps opaque pixels exact', async () => {
  const { app, bridge, files } = setup();
  await openBytes(files, bridge, '/pics/dots.png', encodePng(3, 2, PIXELS));
  assert.deepEqual([app.compositor.width, app.compositor.height], [3, 2]);
  assert.deepEqual(app.layers.map((l) => l.name), ['Image']);
  assert.equal(document.title, 'dots.png — Ossel Paint');
  assert.deepEqual(app.documentSession.file, { path: '/pics/dots.png', name: 'dots.png', format: 'png' });
  const got = flattened(app);
  const want = [...PIXELS].map((v, i) => (i % 4 === 3 ? v : throughLayer(v, PIXELS[i - (i % 4) + 3])));
  assert.near([...got], want, 1, 'straight values as stored');
  for (const i of [0, 1, 2, 3, 12, 13, 14, 15, 20, 21, 22, 23]) assert.equal(got[i], PIXELS[i], `opaque byte ${i}`);
  assert.deepEqual([...got.subarray(8, 12)], [0, 0, 0, 0], 'transparent stays transparent');

  await files.saveDocument();
  assert.equal(bridge.writes.length, 1);
  assert.equal(bridge.writes[0].path, '/pics/dots.png', 'Save writes to the opened file without asking');
  assert.equal(bridge.chooseCalls.length, 0);
  assert.equal(document.getElementById('status-msg').textContent, 'Saved dots.png');
  await files.openFile(await files.reopenRecentFile({ name: 'dots.png', nativePath: '/pics/dots.png' }));
  const again = flattened(app);
  for (const i of [0, 1, 2, 3, 12, 13, 14, 15, 20, 21, 22, 23]) assert.equal(again[i], PIXELS[i], `opaque byte ${i} after the round trip`);
  assert.equal(again[11], 0);
});


test('files: an image that free memory cannot hold as a document or a layer is refused before anything changes', async () => {
  const { app, bridge, files } = setup();
  app.newDocument(4, 2);
  const session = app.documentSession;
  // Its layer, its decoded pixels and their upload, less the 4 × 2 layer freed first.
  const needed = 3 * 30 * 20 * 4 - 4 * 2 * 4;
  const realFree = app.freeMemory;
  try {
    app.freeMemory = () => needed - 1;
    await assert.rejects(openBytes(files, bridge, '/pics/big.png', encodePng(30, 20, new Uint8Array(30 * 20 * 4))),
      'Opening the image needs about 1 MiB more memory and this machine has 0 MiB free; nothing was changed');
    assert.deepEqual([app.compositor.width, app.compositor.height], [4, 2]);
    assert.equal(app.documentSession, session);
    // Imported as a layer: the layer of 4 × 2, the image's decoded pixels and their upload.
    const layerNeeds = 4 * 2 * 4 + 2 * 30 * 20 * 4;
    app.freeMemory = () => layerNeeds - 1;
    await assert.rejects(files.importFile(await files.pickImageFile()),
      'Importing the image needs about 1 MiB more memory and this machine has 0 MiB free; nothing was changed');
    assert.deepEqual(app.layers.map((l) => l.name), ['Background']);
    app.freeMemory = () => layerNeeds;
    await files.importFile(await files.pickImageFile());
    assert.deepEqual(app.layers.map((l) => l.name), ['Background', 'Imported image']);
    app.freeMemory = () => needed;
    await openBytes(files, bridge, '/pics/big.png', encodePng(30, 20, new Uint8Array(30 * 20 * 4)));
    assert.deepEqual([app.compositor.width, app.compositor.height], [30, 20]);
  } finally {
    app.freeMemory = realFree;
  }
});
test('files: JPEG is flattened over white; Save As asks with the document name and retitles', async () => {
  const { app, bridge, files } = setup();
  app.newDocument(4, 2, { background: 'none' });
  app.brushEngine.fillRect(app.activeLayer(), 0, 0, 2, 2, { r: 0, g: 0, b: 0, a: 1 });
  bridge.choice = { path: '/out/photo.jpg', name: 'photo.jpg', format: 'jpg' };
  await files.saveDocument({ saveAs: true });
  assert.deepEqual(bridge.chooseCalls, ['image.png']);
  assert.equal(bridge.writes.length, 1);
  const bytes = bridge.writes[0].bytes;
  assert.deepEqual([...bytes.subarray(0, 3)], [0xff, 0xd8, 0xff]);
  assert.equal(document.title, 'photo.jpg — Ossel Paint');
  assert.equal(app.documentSession.name, 'photo.jpg');
  const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
  const canvas = new OffscreenCanvas(4, 2);
  const ctx = canvas.getContext('2d');
  ctx.drawImage(bitmap, 0, 0);
  const px = ctx.getImageData(0, 0, 4, 2).data;
  assert.ok(px[0] < 40 && px[3] === 255, `black stays dark: ${px.subarray(0, 4)}`);
  assert.ok(px[12] > 215 && px[13] > 215 && px[14] > 215, `transparent became white: ${px.subarray(12, 16)}`);

  bridge.choice = null;
  await files.saveDocument({ saveAs: true });
  assert.deepEqual(bridge.chooseCalls, ['image.png', '/out/photo.jpg'], 'Save As proposes the current target, in its folder');
  assert.equal(document.getElementById('status-msg').textContent, 'Save cancelled');
  assert.equal(document.title, 'photo.jpg — Ossel Paint');
  assert.equal(bridge.writes.length, 1);
});

test('files: an OpenEXR image is converted from linear to sRGB, upright; luminance alone is grey', async () => {
  const { app, bridge, files } = setup();
  // Top row: linear 0.5 red, 1.0 green; bottom row: 0.2 blue, 0 black at alpha 1.
  const R = Float32Array.from([0.5, 0, 0, 0]);
  const G = Float32Array.from([0, 1, 0, 0]);
  const B = Float32Array.from([0, 0, 0.2, 0]);
  const A = Float32Array.from([1, 1, 1, 1]);
  await openBytes(files, bridge, '/pics/Sky.EXR', encodeExr(2, 2, { R, G, B, A }));
  const srgb = (v) => Math.round(255 * (v <= 0.0031308 ? 12.92 * v : 1.055 * v ** (1 / 2.4) - 0.055));
  assert.near([...flattened(app)], [srgb(0.5), 0, 0, 255, 0, 255, 0, 255, 0, 0, srgb(0.2), 255, 0, 0, 0, 255], 1);
  assert.equal(document.title, 'Sky.EXR — Ossel Paint');
  assert.equal(app.documentSession.name, 'Sky.png');
  assert.equal(app.documentSession.file, null, 'an OpenEXR file gets no save target');

  await openBytes(files, bridge, '/pics/grey.exr', encodeExr(2, 1, { Y: Float32Array.from([0.5, 1]) }));
  assert.near([...flattened(app)], [srgb(0.5), srgb(0.5), srgb(0.5), 255, 255, 255, 255, 255], 1);
});

// 1 × 1 opaque red as GIF (a two-colour palette) and as a 24-bit BMP (one row, padded to 4 bytes).
const RED_GIF = Uint8Array.from([
  0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0, 0, 0, 0, 0,
  0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3b,
]);
function redBmp() {
  const b = new Uint8Array(58);
  const v = new DataView(b.buffer);
  b.set([0x42, 0x4d]);
  v.setUint32(2, 58, true);
  v.setUint32(10, 54, true);
  v.setUint32(14, 40, true);
  v.setInt32(18, 1, true);
  v.setInt32(22, 1, true);
  v.setUint16(26, 1, true);
  v.setUint16(28, 24, true);
  v.setUint32(34, 4, true);
  b.set([0, 0, 255, 0], 54); // blue, green, red, padding
  return b;
}

test('files: WebP, GIF and BMP open; Save proposes a PNG of the same stem beside the file', async () => {
  const { app, bridge, files } = setup();
  const webp = await encodeWebp(new ImageData(Uint8ClampedArray.from([255, 0, 0, 255]), 1, 1), 1);
  const cases = [
    // path, bytes, the name Save proposes
    ['/pics/anim.gif', RED_GIF, '/pics/anim.png'],
    ['/pics/old.BMP', redBmp(), '/pics/old.png'],
    ['/pics/sub/photo.webp', webp, '/pics/sub/photo.png'],
    ['/pics/Sky.exr', encodeExr(1, 1, { R: Float32Array.of(1), G: Float32Array.of(0), B: Float32Array.of(0), A: Float32Array.of(1) }), '/pics/Sky.png'],
  ];
  for (const [path, bytes, proposed] of cases) {
    await openBytes(files, bridge, path, bytes);
    assert.deepEqual([app.compositor.width, app.compositor.height], [1, 1], path);
    assert.near([...flattened(app)], [255, 0, 0, 255], 2, `${path}: red`);
    assert.equal(app.documentSession.file, null, `${path}: a format that only opens gets no save target`);
    bridge.chooseCalls.length = 0;
    bridge.choice = null;
    await files.saveDocument();
    assert.deepEqual(bridge.chooseCalls, [proposed], `${path}: Ctrl+S asks, proposing a name that saves, in the file's folder`);
  }
  // A file an agent opened by path carries its folder from the host; one from Base64 has none.
  const agentFile = (name, folder) => Object.assign(new File([RED_GIF], name), folder ? { sourceFolder: folder } : {});
  for (const [file, proposed] of [[agentFile('a.gif', '/home/me'), '/home/me/a.png'], [agentFile('b.gif'), 'b.png'], [agentFile('c', '/'), '/c.png']]) {
    await files.openFile(file);
    bridge.chooseCalls.length = 0;
    await files.saveDocument();
    assert.deepEqual(bridge.chooseCalls, [proposed], file.name);
  }
  // An opened PNG's Save As starts beside it too.
  await openBytes(files, bridge, '/pics/dots.png', encodePng(3, 2, PIXELS));
  bridge.chooseCalls.length = 0;
  await files.saveDocument({ saveAs: true });
  assert.deepEqual(bridge.chooseCalls, ['/pics/dots.png']);
});

async function clearRecentFiles() {
  const db = await openRecentDatabase();
  const tx = db.transaction(STORE, 'readwrite');
  tx.objectStore(STORE).clear();
  await transactionDone(tx);
  db.close();
}

test('files: reopening the stored recent entries in turn, as an agent does, opens each every time', async () => {
  const { app, bridge } = setup();
  await clearRecentFiles();
  // The program's own clock, kept increasing (the entries are keyed by it).
  let last = 0;
  const now = () => (last = Math.max(Date.now(), last + 1));
  const files = createDocumentFiles(app, { host: createHostFiles(bridge.post), recent: { add: (file) => addRecentFile(file, { now }), list: listRecentFiles } });
  // Files of some size: the copy of a stored one takes long enough to cross its record's removal.
  const filled = (w, h, rgba) => encodePng(w, h, new Uint8Array(w * h * 4).map((_, i) => rgba[i % 4]));
  const a = new File([filled(300, 300, [255, 0, 0, 255])], 'a.png');
  const b = new File([filled(320, 300, [0, 255, 0, 255])], 'b.png');
  await files.openFile(a);
  await files.openFile(b);
  const sizes = { 'a.png': [300, 300], 'b.png': [320, 300] };
  for (let turn = 0; turn < 60; turn++) {
    const entries = await listRecentFiles();
    const entry = entries[turn % 2];
    // The entry asked for is, every other turn, the one opened the turn before.
    const label = `turn ${turn}: index ${turn % 2} (${entry.name})`;
    await files.openFile(await storedRecentFile(entry)).catch((err) => {
      throw new Error(`${label}: ${err.message}`);
    });
    assert.deepEqual([app.compositor.width, app.compositor.height], sizes[entry.name], label);
    assert.equal(flattened(app)[entry.name === 'a.png' ? 0 : 1], 255, `${label}: its pixels`);
  }
  const gone = { name: 'b.png', blob: { arrayBuffer: () => Promise.reject(new DOMException('The object can not be found here.', 'NotFoundError')) } };
  await assert.rejects(storedRecentFile(gone),
    'the stored copy of this recent file can no longer be read (The object can not be found here.); open the file itself again');
  // Its clock runs ahead of the other tests' own.
  await clearRecentFiles();
});

test('files: a file that is no image, or too large, leaves document, title and layers as they were', async () => {
  const { app, bridge, files } = setup();
  app.addLayer('Sketch');
  const before = { size: [app.compositor.width, app.compositor.height], layers: app.layers.map((l) => l.name), session: app.documentSession };
  const same = () => {
    assert.deepEqual([app.compositor.width, app.compositor.height], before.size);
    assert.deepEqual(app.layers.map((l) => l.name), before.layers);
    assert.equal(app.documentSession, before.session);
    assert.equal(document.title, 'Untitled — Ossel Paint');
  };
  bridge.files.set('/pics/x.png', new TextEncoder().encode('not an image at all'));
  bridge.pickPath = '/pics/x.png';
  const refusal = 'Could not decode image "x.png": it is not a PNG, JPEG, WebP, GIF, BMP or OpenEXR image ' +
    '(the formats that open: .png, .jpg, .jpeg, .webp, .gif, .bmp, .exr)';
  await assert.rejects(files.openFile(await files.pickImageFile()), refusal);
  same();
  await assert.rejects(files.importFile(await files.pickImageFile()), refusal);
  same();
  bridge.files.set('/pics/y.exr', new TextEncoder().encode('not an image at all'));
  bridge.pickPath = '/pics/y.exr';
  await assert.rejects(files.openFile(await files.pickImageFile()), refusal.replace('x.png', 'y.exr'));
  same();

  const caps = app.compositor.renderer.capabilities;
  const max = caps.maxTextureSize;
  caps.maxTextureSize = 2;
  try {
    await assert.rejects(openBytes(files, bridge, '/pics/dots.png', encodePng(3, 2, PIXELS)), /Image size 3 × 2 is larger than this GPU allows \(2 pixels per side\)/);
    same();
    await assert.rejects(files.importFile(await files.pickImageFile()), /too large to import/);
    same();
  } finally {
    caps.maxTextureSize = max;
  }
});

test('files: import adds a layer above the active one, cut to the document; the session stays', async () => {
  const { app, bridge, files } = setup();
  app.newDocument(2, 1, { background: 'white' });
  bridge.files.set('/pics/dots.png', encodePng(3, 2, PIXELS));
  bridge.pickPath = '/pics/dots.png';
  const session = app.documentSession;
  await files.importFile(await files.pickImageFile());
  assert.deepEqual(app.layers.map((l) => l.name), ['Background', 'Imported image']);
  assert.equal(app.activeIndex, 1);
  assert.deepEqual([app.compositor.width, app.compositor.height], [2, 1]);
  assert.equal(app.documentSession, session);
  assert.deepEqual([...flattened(app)].slice(0, 4), [255, 0, 0, 255]);
  assert.near([...flattened(app)].slice(4), [127, 227, 127, 255], 2, 'half green over white');
});

// Straight opaque images skip the drawing pass only when they cover the layer exactly.
test('files: an opaque image as wide as the document but of another height imports at the top, upright', async () => {
  const { app, bridge, files } = setup();
  const RED = [255, 0, 0, 255];
  const GREEN = [0, 255, 0, 255];
  const BLUE = [0, 0, 255, 255];
  for (const h of [5, 15]) {
    app.newDocument(8, 10, { background: 'none' });
    // Top row red, bottom row blue, green between.
    const rgba = new Uint8Array(8 * h * 4).map((_, i) => {
      const y = Math.floor(i / 32);
      return (y === 0 ? RED : y === h - 1 ? BLUE : GREEN)[i % 4];
    });
    bridge.files.set('/pics/strip.png', encodePng(8, h, rgba, { colourType: 2 }));
    bridge.pickPath = '/pics/strip.png';
    await files.importFile(await files.pickImageFile());
    const at = (y) => [...app.compositor.readRegionStraight(app.activeLayer().target, 3, y, 1, 1)];
    assert.deepEqual(at(0), RED, `${h} rows: the top row at the top`);
    if (h < 10) {
      assert.deepEqual(at(h - 1), BLUE, `${h} rows: the bottom row`);
      assert.deepEqual(at(9), [0, 0, 0, 0], `${h} rows: below the image stays transparent`);
    } else {
      assert.deepEqual(at(9), GREEN, `${h} rows: cut at the document's bottom`);
    }
  }
});

test('files: an edit made while the Save As dialog is open is not taken for saved', async () => {
  const { app, bridge, files } = setup();
  const edits = [
    ['a stroke', () => {
      app.history.push(app.activeLayer(), 'Brush stroke');
      app.brushEngine.fillRect(app.activeLayer(), 0, 0, 5, 5, { r: 1, g: 0, b: 0, a: 1 });
    }, () => app.history.undo()],
    ['a renamed layer', () => { app.activeLayer().name = 'Sky'; }, () => { app.activeLayer().name = 'Background'; }],
  ];
  for (const [what, edit, revert] of edits) {
    bridge.choice = { path: '/out/a.png', name: 'a.png', format: 'png' };
    let choose;
    bridge.holdChoose = new Promise((r) => (choose = r));
    const calls = bridge.chooseCalls.length;
    const save = files.saveDocument({ saveAs: true });
    await waitUntil(() => bridge.chooseCalls.length > calls);
    edit();
    choose();
    assert.equal(await save, true, what);
    assert.equal(hasUnsavedChanges(app), true, `${what}: not in the file`);
    revert();
    assert.equal(hasUnsavedChanges(app), false, `${what}: undone, the document is what was written`);
  }
  bridge.holdChoose = null;
});

test('files: a second Save while a write is pending writes nothing more', async () => {
  const { app, bridge, files } = setup();
  app.documentSession.file = { path: '/pics/a.png', name: 'a.png', format: 'png' };
  let release;
  bridge.holdWrites = new Promise((r) => (release = r));
  const first = files.saveDocument();
  await files.saveDocument();
  await files.saveDocument({ saveAs: true });
  release();
  await first;
  assert.equal(bridge.writes.length, 1);
  assert.equal(bridge.chooseCalls.length, 0);
  await files.saveDocument();
  assert.equal(bridge.writes.length, 2, 'the flag is cleared when the save ends');
});

test('files: opening, importing and saving show the busy cue until they end', async () => {
  const { app, bridge, files } = setup();
  const busy = () => document.body.classList.contains('busy');
  const status = () => document.getElementById('status-msg').textContent;
  bridge.files.set('/pics/cue.png', encodePng(3, 2, PIXELS));
  bridge.pickPath = '/pics/cue.png';
  const file = await files.pickImageFile();
  for (const [what, run, text] of [
    ['open', () => files.openFile(file), 'Opening image…'],
    ['import', () => files.importFile(file), 'Importing image…'],
  ]) {
    const work = run();
    assert.ok(busy(), `${what}: the cue is up`);
    assert.equal(status(), text);
    await work;
    assert.ok(!busy(), `${what}: the cue is gone`);
  }
  assert.deepEqual(app.layers.map((l) => l.name), ['Image', 'Imported image']);

  let release;
  bridge.holdWrites = new Promise((r) => (release = r));
  const save = files.saveDocument();
  await waitUntil(busy);
  assert.equal(status(), 'Saving image…');
  release();
  await save;
  assert.ok(!busy());
  assert.equal(status(), 'Saved cue.png');

  // A failure ends the cue too, and says why.
  bridge.files.set('/pics/bad.png', new Uint8Array([1, 2, 3]));
  bridge.pickPath = '/pics/bad.png';
  await assert.rejects(files.openFile(await files.pickImageFile()), /./);
  assert.ok(!busy());
});

// Polls until check() holds; the bound is for a fault only (a busy machine runs timers late).
async function waitUntil(check, ms = 30000) {
  for (const end = performance.now() + ms; !check() && performance.now() < end;) await new Promise((r) => setTimeout(r, 5));
}

test('files: recent files keep the newest eight; the same file moves to the top', async () => {
  const { bridge, files } = setup();
  for (let i = 1; i <= 9; i++) {
    await openBytes(files, bridge, `/pics/f${i}.png`, encodePng(1, 1, Uint8Array.from([i, 0, 0, 255])));
  }
  let names = (await listRecentFiles()).map((r) => r.name);
  assert.deepEqual(names, ['f9.png', 'f8.png', 'f7.png', 'f6.png', 'f5.png', 'f4.png', 'f3.png', 'f2.png']);
  await openBytes(files, bridge, '/pics/f5.png', bridge.files.get('/pics/f5.png'));
  names = (await listRecentFiles()).map((r) => r.name);
  assert.deepEqual(names, ['f5.png', 'f9.png', 'f8.png', 'f7.png', 'f6.png', 'f4.png', 'f3.png', 'f2.png']);
  const entries = [...document.getElementById('recent-list').querySelectorAll('button')];
  assert.deepEqual(entries.map((b) => b.querySelector('.recent-name').textContent), names);
  assert.equal(entries[0].title, 'f5.png');
  assert.equal((await listRecentFiles())[0].nativePath, '/pics/f5.png');

  // A file gone from disk: the entry's click reports the host's text.
  bridge.files.delete('/pics/f9.png');
  entries[1].click();
  const msg = document.getElementById('status-msg');
  await waitUntil(() => msg.textContent.startsWith('Could not open image'));
  assert.equal(msg.textContent, 'Could not open image: No such file or directory (os error 2)');

  // Another file of the same name but another size is another entry.
  await openBytes(files, bridge, '/other/f5.png', encodePng(2, 1, Uint8Array.from([1, 2, 3, 255, 4, 5, 6, 255])));
  const records = await listRecentFiles();
  assert.deepEqual(records.slice(0, 2).map((r) => [r.name, r.nativePath]), [['f5.png', '/other/f5.png'], ['f5.png', '/pics/f5.png']]);
  assert.equal(records.length, 8);
});

test('files: leave the shared App with a plain document', () => {
  fixtureApp().newDocument(200, 100);
  document.getElementById('recent-list')?.remove();
});

// Opaque files skip the drawing pass: their layer must hold the bytes the drawing gave, exactly;
// files that may hold alpha keep the drawing.
test('opaque JPEG and PNG files go straight into the layer with the bytes the drawing gives', async () => {
  const w = 37;
  const h = 23;
  const app = freshDocument(w, h, 'none');
  const c = app.compositor;
  const rgba = new Uint8ClampedArray(w * h * 4).map((_, i) => (i % 4 === 3 ? 255 : (i * 37 + (i >> 6) * 11) % 256));
  const translucent = rgba.map((v, i) => (i % 4 === 3 ? (i * 13) % 256 : v));
  const cases = [
    ['jpg', new Uint8Array(await (await encodeImage(new ImageData(rgba, w, h), 'jpg')).arrayBuffer()), true],
    ['png', encodePng(w, h, rgba, { colourType: 2, before: [['gAMA', Uint8Array.of(0, 0, 177, 143)]] }), true],
    ['png', encodePng(w, h, rgba, { colourType: 2, before: [['tRNS', Uint8Array.of(0, 9, 0, 9, 0, 9)]] }), false],
    ['png', encodePng(w, h, rgba), false],
  ];
  // Grey and palette files: only grey without tRNS is sure to be opaque.
  const palette = Uint8Array.from({ length: 256 * 3 }, (_, k) => (((k / 3) | 0) * ((k % 3) + 1) * 37) % 256);
  cases.push(
    ['png', encodePng(w, h, rgba, { colourType: 0 }), true],
    ['png', encodePng(w, h, rgba, { colourType: 0, before: [['tRNS', Uint8Array.of(0, 9)]] }), false],
    ['png', encodePng(w, h, translucent, { colourType: 4 }), false],
    ['png', encodePng(w, h, rgba, { colourType: 3, before: [['PLTE', palette]] }), false],
    ['png', encodePng(w, h, rgba, { colourType: 3, before: [['PLTE', palette], ['tRNS', Uint8Array.of(0, 128, 255)]] }), false],
  );
  for (const [ext, bytes, opaque] of cases) {
    const what = `${ext}, ${opaque ? 'opaque' : 'may hold alpha'}`;
    const file = new File([bytes], `x.${ext}`);
    const fast = await decodeImage(file);
    assert.equal(fast.opaque, opaque, what);
    const a = app.addLayer('a');
    drawDecodedImage(app.brushEngine, fast, a);
    const drawn = await decodeImage(file);
    drawn.opaque = false;
    const b = app.addLayer('b');
    drawDecodedImage(app.brushEngine, drawn, b);
    assert.deepEqual(c.readPixels(a.target).slice(), c.readPixels(b.target).slice(), what);
  }
  // A half-transparent grey 200 stays half transparent.
  const grey = app.addLayer('grey');
  drawDecodedImage(app.brushEngine, await decodeImage(new File([encodePng(1, 1, Uint8Array.of(200, 0, 0, 128), { colourType: 4 })], 'g.png')), grey);
  assert.near([...c.readRegionStraight(grey.target, 0, 0, 1, 1)], [200, 200, 200, 128], 1, 'grey and alpha');
});
