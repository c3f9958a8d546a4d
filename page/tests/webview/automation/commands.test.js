import { test, assert } from '../../harness.js';
import { base64ToBytes } from '../../../src/automation/base64.js';
import { effectCatalogue } from '../../../src/effects/catalogue.js';
import { checkCurvePoints, ellipseVertices } from '../../../src/automation/edit-commands.js';
import { automationPage, fresh, host, labels, ok, pixel, refused } from './fixture.js';

const RED = [255, 0, 0, 255];
const WHITE = [255, 255, 255, 255];
const CLEAR = [0, 0, 0, 0];

// Decodes an exported picture with the web engine and reads one pixel of it.
async function decoded(result) {
  const bytes = base64ToBytes(result.base64);
  const bitmap = await createImageBitmap(new Blob([bytes], { type: result.mime_type }));
  const canvas = Object.assign(document.createElement('canvas'), { width: bitmap.width, height: bitmap.height });
  const ctx = canvas.getContext('2d');
  ctx.drawImage(bitmap, 0, 0);
  return { bytes, width: bitmap.width, height: bitmap.height, at: (x, y) => Array.from(ctx.getImageData(x, y, 1, 1).data) };
}

const ascii = (bytes, from, to) => String.fromCharCode(...bytes.subarray(from, to));

test('get_state: the state record in its key order', async () => {
  const { app, hooks } = await fresh(300, 200);
  await ok('set_color', { color: '#336699', alpha: 0.5 });
  app.toolManager.tools.curve.points = [{ x: 1, y: 1 }, { x: 5, y: 5 }];
  const s = await ok('get_state');
  app.toolManager.tools.curve.points = [];
  assert.deepEqual(Object.keys(s), [
    'version', 'document', 'layers', 'active_layer', 'tool', 'color', 'options', 'selection', 'clipboard', 'history',
    'pending_line_points', 'zoom', 'cursor_size', 'tools', 'blend_modes', 'effects',
  ]);
  assert.equal(s.version, '1.0.2 (35)');
  assert.deepEqual(s.document, { width: 300, height: 200 });
  assert.deepEqual(s.layers, [{ index: 0, name: 'Background', visible: true, opacity: 1, blend_mode: 'Normal', active: true }]);
  assert.equal(s.active_layer, 0);
  assert.equal(s.tool, hooks.currentTool());
  assert.deepEqual(s.color, { hex: '#336699', alpha: 0.5 });
  assert.deepEqual(s.options, {
    size: 24, hardness: 70, flow: 100, brush_style: 'smooth', fill_mode: 'contiguous', fill_tolerance: 32, wand_tolerance: 32, wand_sample_merged: true,
  });
  assert.equal(s.selection, null);
  assert.equal(s.clipboard, null);
  assert.deepEqual(s.history, { entries: [], cursor: -1 });
  assert.equal(s.pending_line_points, 2);
  assert.equal(s.zoom, 1);
  assert.equal(s.cursor_size, 'normal');
  assert.equal(s.tools.join(' '), 'brush chalk eraser line curve rect ellipse fill eyedropper move pan select lasso wand');
  assert.equal(s.blend_modes.length, 12);
});

test('new_document: size rounded, background white or transparent, history cleared; refusals', async () => {
  const { app } = await fresh();
  await ok('draw_stroke', { points: [[10, 10]] });
  await ok('new_document', { width: 8192.4, height: 2 });
  assert.deepEqual([app.compositor.width, app.compositor.height], [8192, 2]);
  assert.deepEqual(pixel(app, 0, 8191, 1), WHITE);
  assert.deepEqual(labels(app), []);
  await ok('new_document', { width: '40', height: 30, background: 'transparent' });
  assert.deepEqual(pixel(app, 0, 5, 5), CLEAR);
  assert.equal(await refused('new_document', { width: 0.4, height: 10 }), 'width must be between 1 and 8192 (got 0.4)');
  assert.equal(await refused('new_document', { width: 10 }), 'height is required: an integer between 1 and 8192');
  assert.equal(await refused('new_document', { width: 10, height: 10, background: 'black' }), 'background must be one of: white, transparent');
  assert.deepEqual([app.compositor.width, app.compositor.height], [40, 30], 'a refused document changes nothing');
});

test('export: PNG of the composite, regions, reduction, refusals', async () => {
  const { app } = await fresh(1000, 500, 'transparent');
  await ok('draw_shape', { shape: 'rect', x: 990, y: 0, width: 10, height: 10, color: '#ff0000' });
  const png = await ok('export', {});
  assert.equal(png.mime_type, 'image/png');
  assert.deepEqual([png.width, png.height], [1000, 500]);
  assert.deepEqual(png.source, { x: 0, y: 0, width: 1000, height: 500 });
  const full = await decoded(png);
  assert.deepEqual(full.at(995, 5), RED);
  assert.deepEqual(full.at(5, 5), CLEAR);
  const small = await ok('export', { max_size: 100 });
  assert.deepEqual([small.width, small.height], [100, 50]);
  const same = await ok('export', { max_size: 4000 });
  assert.deepEqual([same.width, same.height], [1000, 500]);
  const part = await ok('export', { region: { x: 990, y: 0, width: 10, height: 10 } });
  assert.deepEqual([part.width, part.height, part.source.x], [10, 10, 990]);
  assert.deepEqual((await decoded(part)).at(0, 0), RED);
  const checker = await decoded(await ok('export', { background: 'checker' }));
  assert.equal(checker.at(5, 5)[3], 255, 'the checkerboard is opaque');
  assert.equal(await refused('export', { region: { x: 990, y: 0, width: 20, height: 10 } }), 'region.width must be between 1 and 10 (got 20)');
  assert.equal(await refused('export', { region: { x: 1000, y: 0, width: 1, height: 1 } }), 'region.x must be between 0 and 999 (got 1000)');
  assert.equal(await refused('export', { format: 'gif' }), 'format must be one of: png, jpeg, jpg, webp');
  assert.equal(await refused('export', { max_size: 8 }), 'max_size must be between 16 and 8192 (got 8)');
  assert.equal(await refused('export', { quality: 2 }), 'quality must be between 0 and 1 (got 2)');
  assert.equal(await refused('export', { layer: 3 }), 'layer must be between 0 and 0 (got 3)');
  app.requestRender();
});

// What shows through a translucent document is white or the checkerboard, added to the document's
// premultiplied colour: half red over white is 255, 127, 127.
test('export: a translucent document over white and over the checkerboard', async () => {
  await fresh(64, 32, 'transparent');
  await ok('draw_shape', { shape: 'rect', x: 0, y: 0, width: 16, height: 16, color: '#ff0000', alpha: 0.5 });
  const half = await ok('get_pixel', { x: 4, y: 4 });
  assert.equal(half.hex, '#ff0000', 'the document itself holds half red');
  assert.near(half.alpha, 0.5, 0.01);
  for (const format of ['png', 'jpeg']) {
    const white = await decoded(await ok('export', { format, background: 'white' }));
    assert.near(white.at(4, 4), [255, 127, 127, 255], format === 'png' ? 1 : 6, `${format} over white`);
  }
  const checker = await decoded(await ok('export', { background: 'checker' }));
  // x 20 lies in a cell of the same grey as x 4, outside the rectangle.
  const grey = checker.at(20, 4)[0];
  assert.ok(grey > 80 && grey < 120, `the checkerboard's grey: ${grey}`);
  const under = grey * (1 - 128 / 255);
  assert.near(checker.at(4, 4), [128 + under, under, under, 255], 1, 'over the checkerboard');
});

test('export: jpg flattened over white; WebP is real WebP; a single layer over white', async () => {
  const { app } = await fresh(64, 32, 'transparent');
  await ok('draw_shape', { shape: 'rect', x: 0, y: 0, width: 8, height: 8, color: '#ff0000' });
  const jpg = await ok('export', { format: 'jpg' });
  assert.equal(jpg.mime_type, 'image/jpeg');
  const flat = await decoded(jpg);
  assert.equal(ascii(flat.bytes, 6, 10), 'JFIF');
  assert.near(flat.at(40, 20), WHITE, 3, 'transparent pixels come out white');
  assert.near(flat.at(2, 2), RED, 40);
  const asked = await decoded(await ok('export', { format: 'jpeg', background: 'transparent' }));
  assert.near(asked.at(40, 20), WHITE, 3, 'JPEG has no alpha: a transparent background is white too');
  const webp = await ok('export', { format: 'webp', quality: 1 });
  assert.equal(webp.mime_type, 'image/webp');
  const w = await decoded(webp);
  assert.equal(ascii(w.bytes, 0, 4), 'RIFF');
  assert.equal(ascii(w.bytes, 8, 12), 'WEBP');
  assert.deepEqual([w.width, w.height], [64, 32]);
  assert.near(w.at(2, 2), RED, 16);
  assert.equal(w.at(40, 20)[3], 0, 'WebP keeps transparency');
  const reduced = await decoded(await ok('export', { format: 'webp', max_size: 16 }));
  assert.deepEqual([reduced.width, reduced.height], [16, 8]);
  await ok('layer', { action: 'add' });
  const layerOnly = await decoded(await ok('export', { layer: 1, background: 'white' }));
  assert.deepEqual(layerOnly.at(2, 2), WHITE, 'the empty layer over white, without the red below');
  const layerClear = await decoded(await ok('export', { layer: 1, background: 'checker' }));
  assert.deepEqual(layerClear.at(2, 2), CLEAR, 'a single layer gets no checkerboard');
  assert.equal(app.layers.length, 2);
});

test('open_image: base64 or a host blob, taken once; refusals', async () => {
  await fresh();
  assert.equal(await refused('open_image', {}), "base64 is required: the image file's bytes as Base64 text (or a path, through the MCP server)");
  assert.equal(await refused('open_image', { base64: '' }), "base64 is required: the image file's bytes as Base64 text (or a path, through the MCP server)");
  assert.equal(await refused('open_image', { blob_id: 99 }), 'No pending image 99');
  host.blobs.set(7, new Uint8Array([1, 2, 3]));
  await refused('open_image', { blob_id: 7, as: 'sticker' });
  assert.ok(host.blobs.has(7), 'a refused call leaves the blob');
  host.blobs.delete(7);
  assert.equal(await refused('open_image', { base64: 'AAAA', as: 'sticker' }), 'as must be one of: document, layer');
  // Text that is not Base64 is named as the argument, with the reason.
  for (const [base64, why] of [
    ['!!notbase64', '"!" at position 0 is not a Base64 character (A–Z, a–z, 0–9, + and /, with = as padding at the end)'],
    ['QUJD\nQU Jé', '"é" at position 9 is not a Base64 character (A–Z, a–z, 0–9, + and /, with = as padding at the end)'],
    ['QU=JD', 'the = padding must come only at the end, making the length a multiple of 4'],
    ['QUJDR', 'its 5 characters leave one over: Base64 comes in groups of 2 to 4'],
  ]) assert.equal(await refused('open_image', { base64 }), `base64 is not valid Base64: ${why}`, base64);
});

test('open_image: the file handed to open or import, named and typed by its extension', async () => {
  const { hooks } = await fresh();
  const saved = { openFile: hooks.openFile, importFile: hooks.importFile };
  const seen = [];
  const note = (how) => async (file) => seen.push([how, file.name, file.type, Array.from(new Uint8Array(await file.arrayBuffer())), file.sourceFolder]);
  hooks.openFile = note('open');
  hooks.importFile = note('import');
  try {
    host.blobs.set(8, new Uint8Array([9, 8, 7]));
    await ok('open_image', { base64: 'AQID' });
    await ok('open_image', { base64: 'AQID', name: 'scan.JPG', as: 'layer' });
    await ok('open_image', { blob_id: 8, name: 'light.exr', source_folder: '/home/me' });
    await ok('open_image', { base64: 'AQID', name: 'notes.txt' });
  } finally {
    Object.assign(hooks, saved);
  }
  assert.deepEqual(seen, [
    ['open', 'image.png', 'image/png', [1, 2, 3], undefined],
    ['import', 'scan.JPG', 'image/jpeg', [1, 2, 3], undefined],
    ['open', 'light.exr', '', [9, 8, 7], '/home/me'],
    ['open', 'notes.txt', '', [1, 2, 3], undefined],
  ]);
});

test('recent_files: the list newest first with ISO times; opening an entry by index', async () => {
  const { hooks } = await fresh();
  host.recent = [];
  assert.deepEqual(await ok('recent_files', {}), { files: [] });
  assert.equal(await refused('recent_files', { action: 'open', index: 0 }), 'No recent files');
  assert.equal(await refused('recent_files', { action: 'open', index: 1 }), 'index must be between 0 and 0 (got 1)');
  const unreadable = { arrayBuffer: () => Promise.reject(new DOMException('The object can not be found here.', 'NotFoundError')) };
  host.recent = [
    { name: 'new.png', opened: Date.UTC(2026, 0, 2, 3, 4, 5), blob: new Blob([new Uint8Array([1])]) },
    { name: 'old.jpg', opened: Date.UTC(2025, 11, 31), blob: new Blob([new Uint8Array([2, 2])]), folder: '/pics' },
    { name: 'gone.png', opened: Date.UTC(2025, 11, 30), blob: unreadable },
  ];
  assert.deepEqual(await ok('recent_files', { action: 'list' }), {
    files: [
      { index: 0, name: 'new.png', opened: '2026-01-02T03:04:05.000Z' },
      { index: 1, name: 'old.jpg', opened: '2025-12-31T00:00:00.000Z' },
      { index: 2, name: 'gone.png', opened: '2025-12-30T00:00:00.000Z' },
    ],
  });
  const saved = hooks.openFile;
  const opened = [];
  hooks.openFile = async (file) => opened.push([file.name, file.size, file.sourceFolder]);
  try {
    assert.deepEqual(await ok('recent_files', { action: 'open', index: 1 }), { opened: 'old.jpg' });
    // An entry that cannot be read names itself and why, and nothing is opened.
    assert.equal(await refused('recent_files', { action: 'open', index: 2 }),
      'Recent file 2 ("gone.png") cannot be opened: the stored copy of this recent file can no longer be read ' +
      '(The object can not be found here.); open the file itself again');
  } finally {
    hooks.openFile = saved;
  }
  assert.deepEqual(opened, [['old.jpg', 2, '/pics']]);
  assert.equal(await refused('recent_files', { action: 'forget' }), 'action must be one of: list, open');
  host.recent = [];
});

test('set_color and set_options: applied through the controls; a refused call sets none of them', async () => {
  const { app } = await fresh();
  assert.deepEqual(await ok('set_color', { color: 'orange' }), { color: { hex: '#ffa500', alpha: 1 } });
  assert.deepEqual((await ok('set_color', { alpha: '0.25' })).color, { hex: '#ffa500', alpha: 0.25 });
  assert.deepEqual((await ok('set_color', { color: '#00ff0080' })).color.hex, '#00ff00');
  assert.near(app.color().a, 128 / 255, 1e-9);
  assert.equal(document.getElementById('color-input').value, '#00ff00');
  assert.equal(await refused('set_color', { color: 'blurple' }), 'color must be #rgb, #rrggbb, #rrggbbaa, rgb()/rgba() or a CSS colour name (got "blurple")');
  assert.equal(await refused('set_color', { alpha: 1.5 }), 'alpha must be between 0 and 1 (got 1.5)');
  assert.equal(await refused('set_options', { size: 10, hardness: 500 }), 'hardness must be between 0 and 100 (got 500)');
  assert.equal(app.state.size, 24);
  assert.equal(document.getElementById('size-out').textContent, '24');
  const { options } = await ok('set_options', { size: 10, hardness: 20, flow: 55, fill_mode: 'global', fill_tolerance: 0, wand_tolerance: 128, wand_sample_merged: 0 });
  assert.deepEqual(options, {
    size: 10, hardness: 20, flow: 55, brush_style: 'smooth', fill_mode: 'global', fill_tolerance: 0, wand_tolerance: 128, wand_sample_merged: false,
  });
  assert.equal(document.getElementById('flow-out').textContent, '55');
  assert.ok(document.getElementById('fill-mode-global').checked);
  const errors = [
    [{ size: 251 }, 'size must be between 1 and 250 (got 251)'],
    [{ flow: 0 }, 'flow must be between 1 and 100 (got 0)'],
    [{ brush_style: 'oil' }, 'brush_style must be one of: smooth, chalk'],
    [{ fill_mode: 'flood' }, 'fill_mode must be one of: contiguous, global'],
    [{ fill_tolerance: 129 }, 'fill_tolerance must be between 0 and 128 (got 129)'],
  ];
  for (const [args, text] of errors) assert.equal(await refused('set_options', args), text);
});

test('select_tool and press_key: tools by key, shortcuts as the window sees them', async () => {
  const { hooks } = await fresh();
  assert.deepEqual(await ok('select_tool', { tool: 'lasso' }), { tool: 'lasso' });
  assert.equal(hooks.currentTool(), 'lasso');
  assert.equal(await refused('select_tool', { tool: 'pen' }),
    'tool must be one of: brush, chalk, eraser, line, curve, rect, ellipse, fill, eyedropper, move, pan, select, lasso, wand (got "pen")');
  assert.deepEqual(await ok('press_key', { key: 'Escape' }), { tool: 'pan' });
  assert.deepEqual(await ok('press_key', { key: 'e' }), { tool: 'eraser' });
  const dialog = document.getElementById('about-dialog');
  dialog.showModal();
  try {
    assert.deepEqual(await ok('press_key', { key: 's' }), { tool: 'eraser' });
    assert.ok(dialog.open, 'Escape-like keys do not close it either');
  } finally {
    dialog.close();
  }
  assert.equal(await refused('press_key', { key: '' }), 'key is required: one character or a key name, such as "Enter", "Escape", "b" or "]"');
});

test('press_key: the forms the guide shows work, any other is refused with the forms it takes', async () => {
  const { app } = await fresh();
  await ok('draw_shape', { shape: 'rect', x: 1, y: 1, width: 5, height: 5, color: '#ff0000' });
  await ok('press_key', { key: 'ctrl+z' });
  assert.equal(app.history.timeline().cursor, -1, 'ctrl+z undid the rectangle');
  await ok('press_key', { key: 'Ctrl+Shift+Z' });
  assert.equal(app.history.timeline().cursor, 0, 'Ctrl+Shift+Z redid it');
  await ok('press_key', { key: 'z', ctrl: true });
  assert.equal(app.history.timeline().cursor, -1);
  assert.deepEqual(await ok('press_key', { key: 'Space' }), { tool: 'pan' });
  assert.deepEqual(await ok('press_key', { key: 'B' }), { tool: 'brush' });
  for (const key of ['ctrlz', 'ctrl+', 'ctrl+zz', 'meta+z', 'Pause']) {
    const text = await refused('press_key', { key });
    assert.ok(text.startsWith('key must be one character (such as "b", "]" or "+") or one of Enter, Escape, Space,'), text);
    assert.ok(text.endsWith(`(got "${key}")`), text);
  }
});

test('history: list, undo, redo, jump; nothing changed reports false', async () => {
  const { app } = await fresh();
  assert.equal(await refused('history', { action: 'jump', index: 0 }), 'index must be -1: the history is empty (got 0)');
  assert.equal(await refused('history', { action: 'jump' }), 'index is required with action jump: -1, as the history is empty');
  await ok('draw_stroke', { points: [[10, 10]], color: '#ff0000' });
  await ok('draw_stroke', { points: [[50, 10]] });
  assert.deepEqual(await ok('history', { action: 'list' }), { changed: false, entries: ['Brush stroke', 'Brush stroke'], cursor: 1 });
  assert.deepEqual((await ok('history', { action: 'undo' })).cursor, 0);
  assert.deepEqual(pixel(app, 0, 50, 10), WHITE);
  assert.deepEqual((await ok('history', { action: 'redo' })).cursor, 1);
  assert.deepEqual(pixel(app, 0, 50, 10), RED);
  assert.equal((await ok('history', { action: 'redo' })).changed, false);
  assert.deepEqual(await ok('history', { action: 'jump', index: -1 }), { changed: true, entries: ['Brush stroke', 'Brush stroke'], cursor: -1 });
  assert.deepEqual(pixel(app, 0, 10, 10), WHITE);
  assert.equal((await ok('history', { action: 'jump', index: -1 })).changed, false);
  assert.equal(await refused('history', { action: 'jump', index: 2 }), 'index must be between -1 and 1 (got 2)');
  assert.equal(await refused('history', { action: 'undo', index: 0 }), 'index is not used with action undo (only jump takes it)');
  assert.equal(await refused('history', {}), 'action must be one of: list, undo, redo, jump');
});

// A 64 × 48 white document with a red square at the top left; the step, then a copy of the
// background and a blank layer, neither recorded. Undo must bring every layer back to 64 × 48 with
// the copy's pixels moved back as the step moved the background; redo the bytes as they were.
test('history: layers added after a whole-document step follow its undo and redo', async () => {
  const GREEN = [0, 255, 0, 255];
  const cases = [
    // [arguments, copy pixels after the undo: [x, y, expected] (null: equal to the background)]
    [{ operation: 'canvas_size', width: 32, height: 48, anchor: 'right' }, [[5, 5, CLEAR], [40, 5, WHITE]]],
    [{ operation: 'resize', width: 32 }, [[4, 4, RED], [40, 30, WHITE]]],
    [{ operation: 'rotate_cw' }, null],
    [{ operation: 'flip_horizontal' }, null],
  ];
  for (const [step, copyPixels] of cases) {
    const what = step.operation;
    const { app } = await fresh(64, 48, 'white');
    await ok('draw_shape', { shape: 'rect', x: 0, y: 0, width: 10, height: 10, color: '#ff0000' });
    await ok('transform', step);
    await ok('layer', { action: 'duplicate', index: 0 });
    await ok('layer', { action: 'add' });
    const bytes = () => app.layers.map((l) => app.compositor.readPixels(l.target).slice());
    const stepped = bytes();
    const sizes = () => app.layers.map((l) => [l.target.width, l.target.height]);
    const doc = () => [app.compositor.width, app.compositor.height];

    assert.equal((await ok('history', { action: 'undo' })).changed, true, what);
    assert.deepEqual(sizes(), [doc(), doc(), doc()], `${what}: every layer has the document's size after the undo`);
    assert.deepEqual(doc(), [64, 48]);
    const [bg, copy, blank] = bytes();
    if (copyPixels) for (const [x, y, want] of copyPixels) assert.deepEqual(pixel(app, 1, x, y), want, `${what}: copy at (${x}, ${y})`);
    else assert.deepEqual(copy, bg, `${what}: the copy turned back exactly as the background`);
    assert.ok(blank.every((v) => v === 0), `${what}: the blank layer stays blank`);
    assert.deepEqual(await ok('get_pixel', { x: 5, y: 5 }), { hex: '#ff0000', alpha: 1 }, `${what}: no copy drawn over the red`);

    assert.equal((await ok('history', { action: 'redo' })).changed, true);
    assert.deepEqual(bytes(), stepped, `${what}: redo gives every layer its bytes back`);
    assert.deepEqual(sizes(), [doc(), doc(), doc()]);
    await ok('history', { action: 'jump', index: 0 });

    // Edits on the added layers work and undo at the document's size.
    await ok('fill', { x: 40, y: 30, color: '#00ff00', fill_mode: 'global', layer: 2 });
    assert.deepEqual(pixel(app, 2, 63, 47), GREEN, `${what}: fill on the added layer`);
    await ok('draw_stroke', { points: [[50, 10], [60, 20]], layer: 1 });
    for (const cursor of [1, 0, -1]) assert.equal((await ok('history', { action: 'undo' })).cursor, cursor, `${what}: undo moves`);
    assert.ok(app.layers.every((l) => l.target.width === 64 && l.target.height === 48));
  }
});

test('history: an entry that cannot be restored is refused, never a quiet success', async () => {
  const { app } = await fresh(40, 20);
  await ok('draw_stroke', { points: [[10, 10]] });
  await ok('draw_stroke', { points: [[20, 10]] });
  // A layer whose target changed size outside the history: its snapshots fit no more.
  app.layers[0].replaceTarget(app.compositor.makeTarget(8, 8));
  const message = 'History undo stopped at "Brush stroke": that step can no longer be restored';
  assert.equal(await refused('history', { action: 'undo' }), message);
  assert.equal(await refused('history', { action: 'jump', index: -1 }), message.replace('undo', 'jump'));
  assert.deepEqual(await ok('history', { action: 'list' }), { changed: false, entries: ['Brush stroke', 'Brush stroke'], cursor: 1 });
  await ok('new_document', { width: 40, height: 20 });
  assert.deepEqual(await ok('history', { action: 'undo' }), { changed: false, entries: [], cursor: -1 }, 'nothing to undo is no error');
});

test('on a lost GPU context, history steps and layer calls refuse with the loss and change nothing', async () => {
  const { app } = await fresh(40, 20);
  await ok('draw_stroke', { points: [[10, 10]] });
  await ok('layer', { action: 'add', name: 'Ink' });
  await ok('draw_stroke', { points: [[20, 10]] });
  await ok('history', { action: 'undo' });
  const timeline = app.history.timeline();
  const rows = () => [...document.querySelectorAll('#history-list li')].map((li) => `${li.textContent}|${li.className}`);
  const panel = rows();
  const names = () => app.layers.map((l) => l.name);
  const layersBefore = names();
  // The loss as the compositor reports it; the context itself stays for the tests after this one.
  const { compositor } = app;
  compositor.isLost = () => true;
  try {
    const lost = 'GPU context lost — reload the page to continue';
    const calls = [
      ['history', { action: 'undo' }], ['history', { action: 'redo' }], ['history', { action: 'jump', index: -1 }],
      ['history', { action: 'jump', index: 1 }],
      ['layer', { action: 'add' }], ['layer', { action: 'duplicate' }], ['layer', { action: 'merge_down' }],
      ['layer', { action: 'delete' }], ['layer', { action: 'clear' }], ['layer', { action: 'update', opacity: 0.5 }],
    ];
    for (const [name, args] of calls) {
      for (let again = 0; again < 2; again++) {
        assert.equal(await refused(name, args), lost, `${name} ${JSON.stringify(args)}`);
        assert.deepEqual(app.history.timeline(), timeline, `${name} ${JSON.stringify(args)}: both stacks as they were`);
        assert.deepEqual(rows(), panel, `${name} ${JSON.stringify(args)}: the History panel as it was`);
        assert.deepEqual(names(), layersBefore, `${name} ${JSON.stringify(args)}: the layers as they were`);
      }
    }
    assert.equal(app.layers[1].opacity, 1);
  } finally {
    delete compositor.isLost;
  }
  assert.ok((await ok('history', { action: 'undo' })).changed, 'the steps are all still there');
  assert.ok((await ok('history', { action: 'jump', index: 1 })).changed);
});

test('view: zoom, fit over zoom, cursor size', async () => {
  const { hooks } = await fresh(400, 300);
  assert.deepEqual(await ok('view', { zoom: 2 }), { zoom: 2, cursor_size: 'normal' });
  const fit = await ok('view', { fit: true, zoom: 4 });
  assert.ok(fit.zoom <= 1, `fitted, zoom ignored (${fit.zoom})`);
  assert.equal((await ok('view', { cursor_size: 'large' })).cursor_size, 'large');
  assert.equal(hooks.cursorScale(), 2);
  assert.equal(await refused('view', { cursor_size: 'huge' }), 'cursor_size must be normal, large or extra-large');
  assert.equal(await refused('view', { zoom: 20 }), 'zoom must be between 0.05 and 16 (got 20)');
  await ok('view', { cursor_size: 'normal' });
});

test('run_js: the App, hooks and results made JSON-safe', async () => {
  await fresh();
  assert.deepEqual(await ok('run_js', { code: 'return app.layers.length' }), { result: 1 });
  assert.deepEqual(await ok('run_js', { code: "return document.getElementById('gl-canvas')" }), { result: '<canvas#gl-canvas>' });
  assert.deepEqual(await ok('run_js', { code: 'return hooks.currentTool()' }), { result: 'brush' });
  assert.deepEqual(await ok('run_js', { code: '' }), { result: null });
  assert.equal(await refused('run_js', { code: 5 }), 'code must be a string (an async function body; use return)');
});

test('draw_stroke: a dab through the brush, paint arguments kept, one history entry per stroke', async () => {
  const { app, hooks } = await fresh();
  await ok('layer', { action: 'add' });
  await ok('draw_stroke', { points: [[20, 20]], layer: 0, color: '#ff0000', size: 8, hardness: 100 });
  assert.equal(app.activeIndex, 0);
  assert.deepEqual(pixel(app, 0, 20, 20), RED);
  assert.deepEqual(pixel(app, 0, 30, 20), WHITE);
  assert.equal((await ok('get_state')).color.hex, '#ff0000', 'the colour stays for the user');
  const points = Array.from({ length: 100 }, (_, i) => [40 + i, 50]);
  await ok('draw_stroke', { points });
  assert.deepEqual(pixel(app, 0, 139, 50), RED);
  await ok('draw_stroke', { points: [[139, 50], [100, 50]], tool: 'eraser', size: 12 });
  assert.deepEqual(pixel(app, 0, 120, 50), CLEAR);
  assert.deepEqual(labels(app), ['Brush stroke', 'Brush stroke', 'Erase']);
  assert.equal(hooks.currentTool(), 'eraser');
  assert.equal(await refused('draw_stroke', { points: [[1, 1]], tool: 'pen' }), 'tool must be one of: brush, chalk, eraser');
  assert.equal(await refused('draw_stroke', { points: [] }), 'points needs at least 1 point(s)');
  assert.equal(await refused('draw_stroke', { points: [[1, 1]], layer: 2 }), 'layer must be between 0 and 1 (got 2)');
  assert.equal(labels(app).length, 3, 'refused strokes paint nothing');
});

test('draw_line: straight with two points, one smoothed Curve entry with four', async () => {
  const { app } = await fresh();
  await ok('draw_line', { points: [[10, 10], [190, 10]], curved: true, color: '#ff0000', size: 4, hardness: 100 });
  assert.deepEqual(pixel(app, 0, 100, 10), RED);
  assert.deepEqual(labels(app), ['Curve']);
  await ok('draw_line', { points: [[10, 40], [60, 90], [110, 40], [160, 90]], curved: true });
  assert.deepEqual(labels(app), ['Curve', 'Curve']);
  // The smoothed curve passes between the nodes off the straight chords' midpoints.
  assert.deepEqual(pixel(app, 0, 60, 90), RED);
  await ok('draw_line', { points: [[10, 70], [10, 95]] });
  assert.deepEqual(labels(app), ['Curve', 'Curve', 'Line']);
  assert.deepEqual(pixel(app, 0, 10, 80), RED);
  assert.equal(await refused('draw_line', { points: [[1, 1]] }), 'points needs at least 2 point(s)');
  // A curve's own limit is said in points of the call, before anything is drawn.
  const before = labels(app).length;
  const many = Array.from({ length: 100000 }, (_, i) => [i % 200, (i * 7) % 100]);
  assert.equal(await refused('draw_line', { points: many, curved: true }),
    'points must hold at most 62500 points for a curve (got 100000): the curve through them would have 1599985 points, ' +
      'more than the 1000000 one curve may have; with curved false a line takes up to 100000');
  assert.equal(labels(app).length, before, 'nothing was drawn');
  assert.equal(checkCurvePoints(many.slice(0, 62500)).length, 62500);
  assert.throws(() => checkCurvePoints(many.slice(0, 62501)), /at most 62500 points for a curve \(got 62501\)/);
  assert.equal((await ok('get_state')).pending_line_points, 0);
});

test('draw_shape and tool_gesture: filled shapes; Shift squares a rectangle', async () => {
  const { app } = await fresh(200, 100, 'transparent');
  await ok('draw_shape', { shape: 'rect', x: 10, y: 10, width: 20, height: 30, color: '#ff0000' });
  assert.deepEqual(pixel(app, 0, 20, 35), RED);
  assert.deepEqual(pixel(app, 0, 35, 20), CLEAR);
  await ok('draw_shape', { shape: 'ellipse', x: 100, y: 10, width: 40, height: 40 });
  assert.deepEqual(pixel(app, 0, 120, 30), RED);
  assert.deepEqual(pixel(app, 0, 101, 11), CLEAR, 'the corner of the box is outside the ellipse');
  await ok('tool_gesture', { tool: 'rect', points: [[150, 50], [190, 60]], shift: true });
  assert.deepEqual(pixel(app, 0, 170, 80), RED, 'Shift made a 40 × 40 square');
  assert.equal(labels(app).length, 3);
  assert.equal(await refused('draw_shape', { shape: 'rect', x: 0, y: 0, width: 0.5, height: 4 }), 'width must be between 1 and 16384 (got 0.5)');
  assert.equal(await refused('draw_shape', { shape: 'star', x: 0, y: 0, width: 5, height: 4 }), 'shape must be one of: rect, ellipse');
  assert.ok((await refused('tool_gesture', { tool: 'pen', points: [[1, 1]] })).startsWith('tool must be one of: brush'));
  assert.equal(await refused('tool_gesture', { tool: 'rect' }), 'points must be a list of at least 1 [x, y] or {"x": x, "y": y} point(s)');
});

test('missing and mistyped arguments name the argument and what it takes', async () => {
  await fresh();
  const tools = 'one of brush, chalk, eraser, line, curve, rect, ellipse, fill, eyedropper, move, pan, select, lasso, wand';
  const effects = 'one of brightness-contrast, hue-saturation, gaussian-blur, pixelate, invert, grayscale, sepia';
  const cases = [
    ['select_tool', {}, `tool is required: ${tools}`],
    ['select_tool', { tool: 5 }, `tool must be text: ${tools}`],
    ['tool_gesture', { points: [[1, 1]] }, `tool is required: ${tools}`],
    ['apply_effect', {}, `effect is required: ${effects}`],
    ['apply_effect', { effect: ['invert'] }, `effect must be text: ${effects}`],
    ['apply_effect', { effect: 'pixelate', params: 8 }, 'params must be an object of numbers, such as {"radius": 4}'],
    ['draw_stroke', { points: '1,2' }, 'points must be a list of at least 1 [x, y] or {"x": x, "y": y} point(s)'],
    ['fill', { y: 1 }, 'x is required: an integer between 0 and 199'],
    ['draw_shape', { shape: 'rect', x: 1, y: 1, width: 5 }, 'height is required: a number between 1 and 16384'],
  ];
  for (const [name, args, text] of cases) assert.equal(await refused(name, args), text, `${name} ${JSON.stringify(args)}`);
});

test('extreme numbers are refused by name and range before they reach the native core', async () => {
  const { app } = await fresh(100, 80);
  const range = (name, got) => `${name} must be between -16384 and 16384 (got ${got})`;
  const cases = [
    ['draw_shape', { shape: 'rect', x: 1e300, y: 0, width: 5, height: 5 }, range('x', '1e+300')],
    ['draw_shape', { shape: 'ellipse', x: 0, y: 0, width: 1e300, height: 5 }, 'width must be between 1 and 16384 (got 1e+300)'],
    ['draw_stroke', { points: [[0, 0], [1e300, -1e300]] }, range('points[1].x', '1e+300')],
    ['draw_line', { points: [[0, 0], [1e7, 5], [1, 1]], curved: true }, range('points[1].x', 10000000)],
    ['select', { mode: 'rect', x: 0, y: -1e20, width: 5, height: 5 }, range('y', '-100000000000000000000')],
    ['select', { mode: 'ellipse', x: 0, y: 0, width: 9000, height: 9000 }, 'width must be between 1 and 8191 (got 9000)'],
    ['select', { mode: 'lasso', points: [[0, 0], [1e300, 0], [0, 1e300]] }, range('points[1].x', '1e+300')],
    ['select', { mode: 'lasso', points: [[0, 0], [9000, 0], [0, 10]] }, 'points must fit in a box of 8192 × 8192 pixels (got 9000 × 10)'],
    ['tool_gesture', { tool: 'lasso', points: [[-5000, 0], [5000, 0], [0, 10]] }, 'points must fit in a box of 8192 × 8192 pixels (got 10000 × 10)'],
    ['move', { dx: 1e300, dy: 0 }, range('dx', '1e+300')],
    ['clipboard', { action: 'paste', center_x: 0, center_y: -1e300 }, range('center_y', '-1e+300')],
  ];
  for (const [name, args, text] of cases) assert.equal(await refused(name, args), text, `${name} ${JSON.stringify(args)}`);
  assert.deepEqual(labels(app), [], 'nothing was drawn');
  // At the limits the core is content: a lasso of the largest box, an ellipse just inside it.
  await ok('select', { mode: 'lasso', points: [[-4000.5, 0], [4191, 0], [0, 8192]] });
  await ok('select', { mode: 'ellipse', x: -4000.5, y: -4000.5, width: 8191, height: 8191 });
  await ok('draw_line', { points: [[-16384, -16384], [16384, 16384], [0, 5]], curved: true });
});

test('fill, get_pixel and pick_color', async () => {
  const { app } = await fresh(100, 50, 'transparent');
  await ok('fill', { x: 5, y: 5, color: '#ff0000', fill_mode: 'global' });
  assert.deepEqual(labels(app), ['Fill (global)']);
  assert.deepEqual(pixel(app, 0, 99, 49), RED);
  assert.deepEqual(await ok('get_pixel', { x: 99, y: 49 }), { hex: '#ff0000', alpha: 1 });
  await ok('layer', { action: 'add' });
  await ok('draw_shape', { shape: 'rect', x: 0, y: 0, width: 10, height: 10, color: '#0000ff', alpha: 0.5 });
  const half = await ok('get_pixel', { x: 5, y: 5 });
  assert.equal(half.alpha, 1);
  await ok('set_color', { color: '#00ff00', alpha: 1 });
  const picked = await ok('pick_color', { x: 50, y: 40 });
  assert.deepEqual(picked, { sampled: { hex: '#ff0000', alpha: 1 }, picked: true, color: { hex: '#ff0000', alpha: 1 } });
  await ok('new_document', { width: 20, height: 20, background: 'transparent' });
  await ok('set_color', { color: '#00ff00' });
  const nothing = await ok('pick_color', { x: 3, y: 3 });
  assert.deepEqual(nothing, { sampled: { hex: '#000000', alpha: 0 }, picked: false, color: { hex: '#00ff00', alpha: 1 } });
  assert.equal(await refused('fill', { x: 20, y: 0 }), 'x must be between 0 and 19 (got 20)');
  assert.equal(await refused('get_pixel', { x: 0, y: -1 }), 'y must be between 0 and 19 (got -1)');
  assert.equal(await refused('pick_color', { x: 'a', y: 0 }), 'x must be a number');
});

test('move: the whole layer by an offset, one Move layer entry', async () => {
  const { app } = await fresh(100, 60, 'transparent');
  await ok('draw_shape', { shape: 'rect', x: 0, y: 0, width: 10, height: 10, color: '#ff0000' });
  await ok('move', { dx: 30, dy: 20, layer: 0 });
  assert.deepEqual(pixel(app, 0, 35, 25), RED);
  assert.deepEqual(pixel(app, 0, 5, 5), CLEAR);
  assert.deepEqual(labels(app), ['Rectangle', 'Move layer']);
  assert.equal(await refused('move', { dx: 'x', dy: 0 }), 'dx must be a number');
  assert.equal(await refused('move', { dx: 1, dy: 1, layer: 5 }), 'layer must be between 0 and 0 (got 5)');
});

test('layer: add, rename, blend modes by name or index, refusals that change nothing', async () => {
  const { app } = await fresh(40, 20);
  let { layers } = await ok('layer', { action: 'add', name: 'Ink' });
  assert.deepEqual(layers.map((l) => [l.name, l.active]), [['Background', false], ['Ink', true]]);
  layers = (await ok('layer', { action: 'update', index: 0, blend_mode: 'multiply', opacity: 0.5, visible: false, name: 'Paper' })).layers;
  assert.deepEqual(layers[0], { index: 0, name: 'Paper', visible: false, opacity: 0.5, blend_mode: 'Multiply', active: true });
  for (const [value, name] of [['Color-Burn', 'Color Burn'], ['color_dodge', 'Color Dodge'], [6, 'Difference']]) {
    assert.equal((await ok('layer', { action: 'update', blend_mode: value })).layers[0].blend_mode, name);
  }
  const listing = 'blend_mode must be one of: Normal, Multiply, Screen, Overlay, Darken, Lighten, Difference, Additive, Color Burn, Color Dodge, Exclusion, Negation';
  assert.equal(await refused('layer', { action: 'update', blend_mode: 12 }), listing);
  assert.equal(await refused('layer', { action: 'update', blend_mode: 'glow' }), listing);
  assert.equal(await refused('layer', { action: 'merge_down' }), 'The bottom layer has nothing to merge into');
  assert.equal(await refused('layer', { action: 'move_down' }), 'The layer is already at the bottom');
  assert.equal(await refused('layer', { action: 'move_up', index: 1 }), 'The layer is already at the top');
  assert.equal(app.activeIndex, 0, 'a refused call leaves the active layer as it was');
  await ok('layer', { action: 'select', index: 1 });
  assert.equal(await refused('layer', { action: 'select' }), 'index is required with action select: an integer between 0 and 1');
  assert.equal(await refused('layer', { action: 'hide' }),
    'action must be one of: add, duplicate, delete, merge_down, move_up, move_down, select, update, clear');
  layers = (await ok('layer', { action: 'duplicate' })).layers;
  assert.deepEqual(layers.map((l) => l.name), ['Paper', 'Ink', 'Ink copy']);
  layers = (await ok('layer', { action: 'move_down' })).layers;
  assert.deepEqual(layers.map((l) => l.name), ['Paper', 'Ink copy', 'Ink']);
  layers = (await ok('layer', { action: 'delete', index: 2 })).layers;
  assert.deepEqual(layers.map((l) => l.name), ['Paper', 'Ink copy']);
  layers = (await ok('layer', { action: 'merge_down', index: 1 })).layers;
  assert.deepEqual(layers.map((l) => l.name), ['Paper']);
  assert.equal(await refused('layer', { action: 'delete' }), 'Cannot delete the only layer');
  assert.equal(app.layers.length, 1);
  await ok('layer', { action: 'update', visible: true, opacity: 1, blend_mode: 0 });
  assert.deepEqual(pixel(app, 0, 3, 3), WHITE);
  await ok('layer', { action: 'clear' });
  assert.deepEqual(pixel(app, 0, 3, 3), CLEAR);
  assert.equal(labels(app).at(-1), 'Clear layer');
  assert.equal(await refused('layer', { action: 'update', opacity: 2 }), 'opacity must be between 0 and 1 (got 2)');
});

test('transform: flips, rotations, resize keeping the aspect, canvas size with anchors', async () => {
  const { app } = await fresh(1024, 704, 'transparent');
  await ok('draw_shape', { shape: 'rect', x: 0, y: 0, width: 10, height: 10, color: '#ff0000' });
  await ok('transform', { operation: 'flip_horizontal' });
  assert.deepEqual(pixel(app, 0, 1020, 5), RED);
  await ok('transform', { operation: 'rotate_cw' });
  assert.deepEqual([app.compositor.width, app.compositor.height], [704, 1024]);
  await ok('transform', { operation: 'rotate_ccw' });
  await ok('transform', { operation: 'resize', width: 512 });
  assert.deepEqual([app.compositor.width, app.compositor.height], [512, 352]);
  assert.deepEqual(labels(app).at(-1), 'Resize to 512×352');
  await ok('transform', { operation: 'resize', height: 176 });
  assert.deepEqual([app.compositor.width, app.compositor.height], [256, 176]);
  await ok('transform', { operation: 'canvas_size', width: 300, height: 200, anchor: 'top-left' });
  assert.deepEqual([app.compositor.width, app.compositor.height], [300, 200]);
  assert.deepEqual(pixel(app, 0, 254, 1), RED, 'anchored at the top left');
  assert.equal(labels(app).at(-1), 'Canvas size 300×200');
  assert.equal(await refused('transform', { operation: 'resize' }), 'width or height is required: an integer between 1 and 8192 (give one, and the other keeps the aspect ratio)');
  assert.equal(await refused('transform', { operation: 'resize', width: 9000, height: 10 }), 'width must be between 1 and 8192 (got 9000)');
  assert.equal(await refused('transform', { operation: 'resize', height: 0 }), 'height must be between 1 and Infinity (got 0)');
  assert.equal(await refused('transform', { operation: 'canvas_size', width: 10, anchor: 'middle' }),
    'anchor must be one of: top-left, top, top-right, left, center, right, bottom-left, bottom, bottom-right');
  assert.equal(await refused('transform', { operation: 'spin' }),
    'operation must be one of: flip_horizontal, flip_vertical, rotate_cw, rotate_ccw, resize, canvas_size');
  // The side left out is named as the one the aspect ratio keeps, not as an argument not given.
  await ok('new_document', { width: 100, height: 226 });
  for (const [args, text] of [
    [{ operation: 'resize', height: 1 }, 'the width kept by the aspect ratio would be 0 (height 1 on 100 × 226); it must be between 1 and 8192: give the width too'],
    [{ operation: 'canvas_size', width: 8192 }, 'the height kept by the aspect ratio would be 18514 (width 8192 on 100 × 226); it must be between 1 and 8192: give the height too'],
  ]) assert.equal(await refused('transform', args), text, JSON.stringify(args));
  assert.deepEqual([app.compositor.width, app.compositor.height], [100, 226]);
});

test('select: rect, ellipse vertex counts, lasso, wand, all and none; empty results refused', async () => {
  const { app } = await fresh(200, 100, 'transparent');
  assert.deepEqual(await ok('select', { mode: 'rect', x: 10.4, y: 20.6, width: 30, height: 40 }),
    { selection: { x: 10, y: 21, width: 30, height: 40, shape: 'rect' } });
  const clipped = await ok('select', { mode: 'rect', x: 190, y: 90, width: 30, height: 30 });
  assert.deepEqual(clipped.selection, { x: 190, y: 90, width: 10, height: 10, shape: 'rect' });
  assert.equal(await refused('select', { mode: 'rect', x: 300, y: 0, width: 10, height: 10 }), 'The selection came out empty');
  assert.equal(await refused('select', { mode: 'rect', x: 0, y: 0, width: 0, height: 10 }), 'width must be between 1 and 16384 (got 0)');
  assert.equal(ellipseVertices(0, 0, 20, 10).length, 32);
  assert.equal(ellipseVertices(0, 0, 2000, 2000).length, 512);
  assert.equal(ellipseVertices(0, 0, 200, 100).length, Math.ceil((Math.PI * 150) / 2));
  const ellipse = (await ok('select', { mode: 'ellipse', x: 20, y: 10, width: 100, height: 60 })).selection;
  assert.deepEqual(ellipse, { x: 20, y: 10, width: 100, height: 60, shape: 'ellipse' });
  assert.ok(app.selection.mask[30 * 100 + 50] && !app.selection.mask[0], 'centre inside, corner outside');
  assert.deepEqual((await ok('select', { mode: 'lasso', points: [[0, 0], [50, 0], [0, 50]] })).selection.shape, 'lasso');
  assert.equal(await refused('select', { mode: 'lasso', points: [[0, 0], [5, 5]] }), 'points needs at least 3 point(s)');
  await ok('select', { mode: 'none' });
  await ok('draw_shape', { shape: 'rect', x: 60, y: 20, width: 30, height: 20, color: '#ff0000' });
  const wand = await ok('select', { mode: 'wand', x: 70, y: 30, tolerance: 10, sample_merged: false });
  assert.deepEqual(wand.selection, { x: 60, y: 20, width: 30, height: 20, shape: 'wand' });
  assert.deepEqual([app.state.wandTolerance, app.state.wandSampleMerged], [10, false], 'the wand options stay');
  assert.deepEqual((await ok('select', { mode: 'all' })).selection, { x: 0, y: 0, width: 200, height: 100, shape: 'rect' });
  assert.deepEqual((await ok('get_state')).selection, { x: 0, y: 0, width: 200, height: 100, shape: 'rect' });
  const none = await automationPage().call('select', { mode: 'none' });
  assert.deepEqual([none.value, none.summary.selection, app.selection], [{ selection: null }, null, null]);
  assert.equal(await refused('select', { mode: 'circle' }), 'mode must be one of: rect, ellipse, lasso, wand, all, none');
});

test('drawing inside a selection: clipped strokes, a refused fill reports its toast, moving the selected pixels', async () => {
  const { app } = await fresh(100, 60, 'transparent');
  await ok('select', { mode: 'rect', x: 0, y: 0, width: 20, height: 20 });
  await ok('draw_stroke', { points: [[10, 10], [60, 10]], color: '#ff0000', size: 6, hardness: 100 });
  assert.deepEqual(pixel(app, 0, 15, 10), RED);
  assert.deepEqual(pixel(app, 0, 40, 10), CLEAR, 'the stroke stays inside the selection');
  const outside = await automationPage().call('fill', { x: 50, y: 50 });
  assert.ok(outside.ok);
  assert.deepEqual(outside.messages, ['Click point is outside the selection']);
  await ok('move', { dx: 40, dy: 30 });
  assert.deepEqual(pixel(app, 0, 55, 40), RED);
  assert.deepEqual(pixel(app, 0, 15, 10), CLEAR);
  assert.deepEqual(labels(app), ['Brush stroke', 'Move selection']);
  assert.deepEqual((await ok('get_state')).selection, { x: 40, y: 30, width: 20, height: 20, shape: 'rect' });
});

test('apply_effect: by id or menu name, parameters by key, short name or label, one history entry', async () => {
  const { app } = await fresh(40, 20);
  const state = await ok('get_state');
  assert.deepEqual(state.effects.map((e) => e.id), ['brightness-contrast', 'hue-saturation', 'gaussian-blur', 'pixelate', 'invert', 'grayscale', 'sepia']);
  assert.deepEqual(state.effects[1], {
    id: 'hue-saturation',
    name: 'Hue / Saturation',
    category: 'adjust',
    params: [
      { name: 'hue', label: 'Hue shift', min: -180, max: 180, step: 1, default: 0 },
      { name: 'saturation', label: 'Saturation', min: 0, max: 2, step: 0.01, default: 1 },
      { name: 'value', label: 'Lightness', min: 0, max: 2, step: 0.01, default: 1 },
    ],
  });
  assert.deepEqual(await ok('apply_effect', { effect: 'Invert colours' }), { effect: 'invert', applied_to: 'layer' });
  assert.deepEqual(pixel(app, 0, 30, 10), [0, 0, 0, 255]);
  assert.deepEqual(labels(app), ['Invert colours']);
  await ok('select', { mode: 'rect', x: 0, y: 0, width: 10, height: 20 });
  await ok('apply_effect', { effect: 'invert' });
  assert.deepEqual(pixel(app, 0, 5, 10), WHITE);
  assert.deepEqual(pixel(app, 0, 30, 10), [0, 0, 0, 255], 'outside the selection nothing changed');
  assert.deepEqual(labels(app), ['Invert colours', 'Invert colours (selection)']);
  await ok('select', { mode: 'none' });
  await ok('fill', { x: 30, y: 10, color: '#ff0000' });
  const hue = await ok('apply_effect', { effect: 'HUE-SATURATION', params: { hue: 120 } });
  assert.equal(hue.applied_to, 'layer');
  assert.near(pixel(app, 0, 30, 10), [0, 255, 0, 255], 2, 'the hue turned red to green');
  await ok('apply_effect', { effect: 'gaussian blur', params: { radius: 1 } });
  assert.equal(labels(app).at(-1), 'Gaussian Blur…');
  const count = labels(app).length;
  assert.equal(await refused('apply_effect', { effect: 'hue-saturation', params: { radius: 3 } }),
    'params.radius is not a parameter of hue-saturation — hue-saturation takes hue, saturation, value and lightness');
  assert.equal(await refused('apply_effect', { effect: 'hue-saturation', params: { Hue: 120 } }), 'unknown argument params.Hue — did you mean hue?');
  assert.equal(await refused('apply_effect', { effect: 'gaussian-blur', params: { 'radius (px)': 2 } }),
    'params.radius (px) is not a parameter of gaussian-blur — gaussian-blur takes radius');
  assert.equal(await refused('apply_effect', { effect: 'invert', params: { amount: 1 } }), 'params.amount is not a parameter of invert — invert takes none');
  assert.equal(await refused('apply_effect', { effect: 'pixelate', params: { cell: 100 } }), 'params.cell must be between 2 and 64 (got 100)');
  assert.equal(await refused('apply_effect', { effect: 'pixelate', params: { cell: 4.5 } }), 'params.cell must be a whole number between 2 and 64 (got 4.5)');
  assert.equal(await refused('apply_effect', { effect: 'swirl' }),
    'effect must be one of: brightness-contrast, hue-saturation, gaussian-blur, pixelate, invert, grayscale, sepia, or an effect\'s menu name (got "swirl")');
  assert.equal(labels(app).length, count, 'refused effects leave no entry');
});

// An effect dialog's live preview is not the document until Apply: what an agent reads, saves or
// copies meanwhile is the committed document; the person's screen shows the preview.
test('reads while an effect dialog previews see the committed document, not the preview', async () => {
  const { app } = await fresh(200, 120, 'transparent');
  await ok('draw_shape', { shape: 'rect', x: 40, y: 30, width: 120, height: 60, color: '#ff0000' });
  const before = await ok('export', { format: 'png' });
  const dialog = app.effectsDialog;
  dialog.open(effectCatalogue.find((e) => e.id === 'gaussian-blur'));
  try {
    const c = app.compositor;
    const shown = c.readPixels(c.composite(app.layers, { background: 'none', previews: true }));
    assert.ok(shown[((119 - 60) * 200 + 40) * 4 + 3] < 230, 'the screen shows the blur at the edge');
    const red = { hex: '#ff0000', alpha: 1 };
    const reads = [
      ['get_pixel', { x: 40, y: 60 }, red],
      ['get_pixel', { x: 36, y: 60 }, { hex: '#000000', alpha: 0 }],
      ['pick_color', { x: 40, y: 60 }, { sampled: red, picked: true, color: red }],
    ];
    for (const [name, args, want] of reads) assert.deepEqual(await ok(name, args), want, `${name} ${JSON.stringify(args)}`);
    for (const args of [{ format: 'png' }, { format: 'png', layer: 0 }]) {
      assert.equal((await ok('export', args)).base64, before.base64, `export ${JSON.stringify(args)}`);
    }
    const checker = await decoded(await ok('export', { format: 'png', background: 'checker' }));
    assert.deepEqual(checker.at(40, 60), RED, 'view_image');
    await ok('select', { mode: 'wand', x: 100, y: 60, tolerance: 0 });
    assert.deepEqual(app.selection && [app.selection.x, app.selection.y, app.selection.w, app.selection.h], [40, 30, 120, 60], 'wand');
    await ok('select', { mode: 'rect', x: 30, y: 20, width: 20, height: 20 });
    for (const action of ['copy', 'copy_merged']) {
      await ok('clipboard', { action });
      const { straight, w } = app.clipboard;
      assert.deepEqual(Array.from(straight.subarray((15 * w + 15) * 4, (15 * w + 16) * 4)), RED, `${action}: committed red`);
      assert.deepEqual(Array.from(straight.subarray((15 * w + 5) * 4, (15 * w + 6) * 4)), CLEAR, `${action}: committed clear`);
    }
    assert.ok(app.activeLayer().previewTexture, 'the preview is still up');
  } finally {
    dialog.cancel();
    app.setSelection(null);
  }
  assert.equal((await ok('export', { format: 'png' })).base64, before.base64, 'Cancel leaves the document as it was');
});

// A person's effect dialog does not stop an agent. An edit made while it previews is kept: the
// preview is drawn again from the new pixels, Apply puts the effect on top of the edit as a step
// of its own, Cancel leaves the edit alone. A call that takes the previewed layer or the document's
// size away closes the dialog as Cancel and says so in its reply.
test('edits while an effect dialog previews: kept under Apply and Cancel; the dialog closes when its layer or size goes', async () => {
  const blur = effectCatalogue.find((e) => e.id === 'gaussian-blur');
  const bytesOf = (app, target) => app.compositor.readPixels(target).slice();
  // The dialog's blur of the layer as it is now.
  const blurOf = (app, layer) => {
    const c = app.compositor;
    const t = c.makeTarget(c.width, c.height);
    try {
      app.effects.run(layer, blur, { uRadius: 8 }, t);
      return bytesOf(app, t);
    } finally {
      t.dispose();
    }
  };
  // The steps in effect (the redo stack left out).
  const done = (app) => {
    const { entries, cursor } = app.history.timeline();
    return entries.slice(0, cursor + 1);
  };
  const firstDifference = (a, b) => (a.length !== b.length ? 0 : a.findIndex((v, i) => v !== b[i]));
  async function previewing(background = 'transparent') {
    const page = await fresh(200, 120, background);
    await ok('draw_shape', { shape: 'rect', x: 40, y: 30, width: 120, height: 60, color: '#ff0000' });
    page.app.effectsDialog.open(blur);
    return page.app;
  }

  const edits = [
    ['fill', () => ok('fill', { x: 100, y: 60, color: '#0000ff' }), 'Fill'],
    ['draw_stroke', () => ok('draw_stroke', { points: [[20, 60], [180, 60]], color: '#00ff00', size: 12 }), 'Brush stroke'],
    ['apply_effect', () => ok('apply_effect', { effect: 'invert' }), 'Invert colours'],
    ['a fill on another layer made active, then one here', async () => {
      await ok('layer', { action: 'add' });
      await ok('fill', { x: 5, y: 5, color: '#00ff00' });
      await ok('layer', { action: 'select', index: 0 });
      await ok('fill', { x: 100, y: 60, color: '#0000ff' });
      await ok('layer', { action: 'select', index: 1 });
    }, 'Fill'],
    ['history undo', async () => {
      await ok('fill', { x: 100, y: 60, color: '#0000ff' });
      await ok('history', { action: 'undo' });
    }, 'Rectangle'],
  ];
  for (const [what, edit, lastLabel] of edits) {
    const app = await previewing();
    const layer = app.layers[0];
    await edit();
    const edited = bytesOf(app, layer.target);
    const wanted = blurOf(app, layer);
    assert.ok(app.effectsDialog.dialog.open, `${what}: the dialog stays open`);
    assert.ok(layer.previewTarget && layer.previewTexture === layer.previewTarget.texture, `${what}: the preview is up`);
    assert.equal(firstDifference(bytesOf(app, layer.previewTarget), wanted), -1, `${what}: the preview shows the edit blurred`);
    const before = done(app);
    assert.equal(before.at(-1), lastLabel, `${what}: the agent's step`);
    app.effectsDialog.apply();
    assert.equal(firstDifference(bytesOf(app, layer.target), wanted), -1, `${what}: Apply blurs the edited pixels`);
    assert.deepEqual(done(app), [...before, 'Gaussian Blur…'], `${what}: the blur is a step of its own`);
    await ok('history', { action: 'undo' });
    assert.equal(firstDifference(bytesOf(app, layer.target), edited), -1, `${what}: undoing the blur gives the edit back`);
  }

  // A script that painted and still runs when the person clicks Apply: the paint stays under the blur.
  {
    const app = await previewing();
    let resume;
    globalThis.__previewGate = new Promise((r) => {
      resume = r;
    });
    globalThis.__painted = false;
    const running = automationPage().call('run_js', {
      code: `app.brushEngine.fillRect(app.layers[0], 0, 0, 30, 30, { r: 0, g: 0, b: 1, a: 1 });
        globalThis.__painted = true;
        await globalThis.__previewGate;`,
    });
    while (!globalThis.__painted) await new Promise((r) => setTimeout(r, 0));
    const wanted = blurOf(app, app.layers[0]);
    app.effectsDialog.apply();
    resume();
    assert.ok((await running).ok);
    assert.equal(firstDifference(bytesOf(app, app.layers[0].target), wanted), -1, 'Apply during a running script blurs its paint');
    delete globalThis.__previewGate;
    delete globalThis.__painted;
  }

  const app = await previewing();
  await ok('fill', { x: 100, y: 60, color: '#0000ff' });
  await ok('layer', { action: 'add' });
  const filled = bytesOf(app, app.layers[0].target);
  app.effectsDialog.cancel();
  assert.equal(firstDifference(bytesOf(app, app.layers[0].target), filled), -1, 'Cancel keeps the fill');
  assert.ok(app.layers[0].previewTexture === null, 'Cancel takes the preview off its own layer, not the active one');
  assert.deepEqual(labels(app), ['Rectangle', 'Fill']);

  const CLOSED = 'The Gaussian Blur dialog was closed as Cancel: ';
  const closing = [
    ['layer delete', { action: 'delete', index: 1 }, 'layer', 'the layer it previewed was removed', true],
    ['layer merge_down', { action: 'merge_down', index: 1 }, 'layer', 'the layer it previewed was removed', true],
    ['transform resize', { operation: 'resize', width: 100 }, 'transform', 'the document size changed'],
    ['transform rotate_cw', { operation: 'rotate_cw' }, 'transform', 'the document size changed'],
    // One side alone changing is a change of size too.
    ['transform resize, the width alone', { operation: 'resize', width: 150, height: 120 }, 'transform', 'the document size changed'],
    ['transform resize, the height alone', { operation: 'resize', width: 200, height: 90 }, 'transform', 'the document size changed'],
    ['transform canvas_size, the width alone', { operation: 'canvas_size', width: 210, height: 120 }, 'transform', 'the document size changed'],
    ['transform canvas_size, the height alone', { operation: 'canvas_size', width: 200, height: 130 }, 'transform', 'the document size changed'],
    ['new_document', { width: 50, height: 40 }, 'new_document', 'the document was replaced'],
  ];
  for (const [what, args, name, why, onUpper] of closing) {
    const doc = await previewing('white');
    if (onUpper) {
      doc.effectsDialog.cancel();
      await ok('layer', { action: 'add' });
      await ok('fill', { x: 5, y: 5, color: '#0000ff' });
      doc.effectsDialog.open(blur);
    }
    const entries = labels(doc);
    const reply = await automationPage().call(name, args);
    assert.ok(reply.ok, `${what}: ${reply.error}`);
    assert.deepEqual(reply.messages, [CLOSED + why], `${what}: the reply says so`);
    assert.ok(!doc.effectsDialog.effect && !doc.effectsDialog.dialog.open, `${what}: the dialog is closed`);
    assert.ok(doc.layers.every((l) => l.previewTexture === null), `${what}: no preview left`);
    assert.ok(!labels(doc).slice(entries.length).includes('Gaussian Blur…'), `${what}: no blur recorded`);
  }
});

test('clipboard: copy, copy merged, cut and paste of the in-app copy, placed where asked', async () => {
  const { app } = await fresh(100, 60, 'transparent');
  app.clipboard = null;
  const empty = await automationPage().call('clipboard', { action: 'paste' });
  assert.deepEqual(empty.value, { pasted: false, enlarged: false, cropped: false, canvas: { width: 100, height: 60 } });
  assert.deepEqual(empty.messages, ['No clipboard image available — copy an image, or allow clipboard access and try again']);
  assert.deepEqual(await ok('clipboard', { action: 'copy' }), { copied: false }, 'nothing selected');
  await ok('draw_shape', { shape: 'rect', x: 0, y: 0, width: 10, height: 10, color: '#ff0000' });
  await ok('select', { mode: 'rect', x: 0, y: 0, width: 10, height: 10 });
  assert.deepEqual(await ok('clipboard', { action: 'copy' }), { copied: true });
  assert.deepEqual((await ok('get_state')).clipboard, { width: 10, height: 10 });
  app.lastPointer = { x: 1, y: 2 };
  const pasted = await automationPage().call('clipboard', { action: 'paste', center_x: 50, center_y: 30 });
  assert.deepEqual(pasted.value, { pasted: true, enlarged: false, cropped: false, canvas: { width: 100, height: 60 } });
  assert.equal(app.layers.length, 2);
  assert.deepEqual(pixel(app, 1, 50, 30), RED, 'centred on the point asked for');
  assert.deepEqual(pixel(app, 1, 5, 5), CLEAR);
  assert.deepEqual(app.lastPointer, { x: 1, y: 2 }, 'the pointer position is given back');
  await ok('clipboard', { action: 'paste' });
  assert.deepEqual(pixel(app, 2, 5, 5), RED, 'without a centre it lands where it was copied from');
  await ok('layer', { action: 'select', index: 0 });
  await ok('select', { mode: 'rect', x: 0, y: 0, width: 10, height: 10 });
  assert.deepEqual(await ok('clipboard', { action: 'cut' }), { copied: true, cut: true });
  assert.deepEqual(pixel(app, 0, 5, 5), CLEAR);
  // Cut again there: the layer is empty now, so the merged picture is copied and nothing is cut.
  const entries = labels(app).length;
  const again = await automationPage().call('clipboard', { action: 'cut' });
  assert.deepEqual(again.value, { copied: true, cut: false });
  assert.deepEqual(again.messages, ['Nothing cut — the layer "Background" is empty in the selection; copied 10 × 10 from the merged picture instead']);
  assert.equal(labels(app).length, entries, 'no step');
  await ok('select', { mode: 'rect', x: 45, y: 25, width: 10, height: 10 });
  assert.deepEqual(await ok('clipboard', { action: 'copy_merged' }), { copied: true });
  assert.equal(await refused('clipboard', { action: 'paste', source: 'web' }), 'source must be one of: internal, system');
  assert.equal(await refused('clipboard', { action: 'paste', center_x: 'left' }), 'center_x must be a number');
  assert.equal(await refused('clipboard', { action: 'swap' }), 'action must be one of: copy, copy_merged, cut, paste');
  assert.equal(await refused('clipboard', { action: 'paste', enlarge: 'yes' }), 'enlarge must be one of: true, false');
});

test('clipboard: an agent\'s paste larger than a blank canvas asks nobody and says what it did', async () => {
  const { app } = await fresh(240, 160);
  await ok('draw_shape', { shape: 'rect', x: 0, y: 0, width: 240, height: 160, color: '#ff0000' });
  await ok('select', { mode: 'rect', x: 0, y: 0, width: 240, height: 160 });
  await ok('clipboard', { action: 'copy' });
  const dialog = document.getElementById('paste-size-dialog');
  const cases = [
    [{}, { pasted: true, enlarged: true, cropped: false, canvas: { width: 240, height: 160 } }],
    [{ enlarge: true }, { pasted: true, enlarged: true, cropped: false, canvas: { width: 240, height: 160 } }],
    [{ enlarge: false }, { pasted: true, enlarged: false, cropped: true, canvas: { width: 100, height: 80 } }],
  ];
  for (const [extra, expected] of cases) {
    await ok('new_document', { width: 100, height: 80 });
    const reply = await automationPage().call('clipboard', { action: 'paste', ...extra });
    assert.ok(!dialog.open, 'no question was opened');
    assert.deepEqual(reply.value, expected, JSON.stringify(extra));
    assert.deepEqual(pixel(app, 1, 99, 79), RED);
  }

  // A person's paste that waits for their answer: the agent's paste is refused at once, saying why.
  await ok('new_document', { width: 100, height: 80 });
  const person = app.pasteClipboard(null);
  for (const end = performance.now() + 30000; !dialog.open && performance.now() < end;) await new Promise((r) => setTimeout(r, 5));
  assert.ok(dialog.open, 'the person is asked');
  assert.equal(await refused('clipboard', { action: 'paste' }),
    'Not pasted: a paste in the window is waiting for the person\'s answer to "Enlarge blank canvas?"; paste again once it is answered');
  dialog.querySelector('button[value="crop"]').click();
  assert.deepEqual(await person, { pasted: true, enlarged: false, cropped: true });
  assert.equal(app.layers.length, 2, 'only the person\'s paste');
});
