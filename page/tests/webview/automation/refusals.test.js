// A refused call changes nothing at all: every argument is checked, those that depend on the
// document included, before the first is applied. Each call below gives earlier arguments that
// would change the colour, the options, the layer or the view, and a bad one after them.
import { test, assert } from '../../harness.js';
import { layerRecords, optionsRecord, selectionInfo } from '../../../src/automation/shared.js';
import { automationPage, fresh, host, labels, ok, press, refused, release } from './fixture.js';

// What the person would see of the options: the tool strip's own controls.
const CONTROLS = ['size-out', 'hardness-input', 'flow-input', 'brush-style', 'fill-tolerance', 'wand-tolerance', 'color-input'];
const CHECKS = ['fill-mode-contiguous', 'fill-mode-global', 'wand-sample-merged'];

function wholeState(app, hooks) {
  const el = (id) => document.getElementById(id);
  return {
    options: optionsRecord(app.state),
    controls: [...CONTROLS.map((id) => el(id).value ?? el(id).textContent), ...CHECKS.map((id) => el(id).checked)],
    colour: { ...app.color() },
    tool: hooks.currentTool(),
    layers: layerRecords(app),
    layerObjects: app.layers.slice(),
    active: app.activeIndex,
    history: app.history.timeline(),
    selection: app.selection,
    selectionInfo: selectionInfo(app.selection),
    document: [app.compositor.width, app.compositor.height],
    zoom: app.zoom,
    cursor: hooks.cursorScale(),
    pixels: app.layers.map((l) => Array.from(app.compositor.readPixels(l.target))),
  };
}

// Two layers (the upper one active and painted), a shaped selection, a colour, options and a tool.
async function setUp() {
  const page = await fresh(60, 40);
  const { app } = page;
  await ok('layer', { action: 'add', name: 'Ink' });
  await ok('draw_shape', { shape: 'rect', x: 5, y: 5, width: 20, height: 10, color: '#804020' });
  await ok('select', { mode: 'lasso', points: [[2, 2], [40, 4], [20, 30]] });
  await ok('set_color', { color: '#3aa0ff', alpha: 1 });
  await ok('set_options', { size: 24, brush_style: 'smooth', hardness: 70, flow: 100, fill_mode: 'contiguous' });
  await ok('select_tool', { tool: 'brush' });
  assert.equal(app.activeIndex, 1);
  return page;
}

const paint = { color: '#00ff00', alpha: 0.1, size: 99, hardness: 3, flow: 7, brush_style: 'chalk', fill_mode: 'global', fill_tolerance: 5 };

const REFUSED = [
  ['draw_stroke', { points: [[1, 1], [50, 30]], ...paint, layer: 5 }, 'layer must be between 0 and 1 (got 5)'],
  ['draw_stroke', { points: [[1, 1]], ...paint, layer: 0, tool: 'pencil' }, 'tool must be one of: brush, chalk, eraser'],
  ['draw_stroke', { points: [[1, 1], [2, 'a']], ...paint, layer: 0 }, 'points[1].y must be a number'],
  ['draw_stroke', { points: [[1, 1]], color: '#00ff00', size: 99, hardness: 500 }, 'hardness must be between 0 and 100 (got 500)'],
  ['draw_line', { points: [[1, 1], [50, 30]], ...paint, layer: -1 }, 'layer must be between 0 and 1 (got -1)'],
  ['draw_shape', { shape: 'ellipse', x: 1, y: 1, width: 20, height: 20, ...paint, layer: 2 }, 'layer must be between 0 and 1 (got 2)'],
  ['fill', { x: 60, y: 5, ...paint, layer: 0 }, 'x must be between 0 and 59 (got 60)'],
  ['fill', { x: 5, y: -1, ...paint }, 'y must be between 0 and 39 (got -1)'],
  ['tool_gesture', { tool: 'pencil', points: [[1, 1], [30, 30]] }, 'tool must be one of: brush, chalk, eraser, line, curve, rect, ellipse, fill, eyedropper, move, pan, select, lasso, wand (got "pencil")'],
  ['select', { mode: 'wand', tolerance: 5, sample_merged: false, x: 999, y: 1 }, 'x must be between 0 and 59 (got 999)'],
  ['select', { mode: 'rect', x: 200, y: 0, width: 10, height: 10 }, 'The selection came out empty'],
  ['select', { mode: 'lasso', points: [[-90, -90], [-80, -90], [-85, -80]] }, 'The selection came out empty'],
  ['move', { layer: 0, dx: 5, dy: 'far' }, 'dy must be a number'],
  ['pick_color', { x: 5, y: 40 }, 'y must be between 0 and 39 (got 40)'],
  ['layer', { action: 'update', index: 0, name: 'Paper', visible: false, opacity: 2 }, 'opacity must be between 0 and 1 (got 2)'],
  ['layer', { action: 'add', name: 'New', blend_mode: 'glow' }, /^blend_mode must be one of: Normal, /],
  ['layer', { action: 'merge_down', index: 0 }, 'The bottom layer has nothing to merge into'],
  ['layer', { action: 'move_down', index: 0 }, 'The layer is already at the bottom'],
  ['apply_effect', { effect: 'gaussian-blur', params: { radius: 999 } }, /^params\.radius must be between/],
  ['transform', { operation: 'canvas_size', width: 100, anchor: 'middle' }, /^anchor must be one of: /],
  ['transform', { operation: 'resize', width: 9000, height: 10 }, 'width must be between 1 and 8192 (got 9000)'],
  ['history', { action: 'jump', index: 50 }, /^index must be between -1 and /],
  ['set_color', { color: '#00ff00', alpha: 2 }, 'alpha must be between 0 and 1 (got 2)'],
  ['set_options', { size: 10, brush_style: 'chalk', hardness: 500 }, 'hardness must be between 0 and 100 (got 500)'],
  ['set_options', { size: 10, fill_mode: 'global', wand_sample_merged: false, wand_tolerance: 129 }, 'wand_tolerance must be between 0 and 128 (got 129)'],
  ['view', { zoom: 4, cursor_size: 'huge' }, 'cursor_size must be normal, large or extra-large'],
  ['clipboard', { action: 'paste', center_x: 5, center_y: 'top' }, 'center_y must be a number'],
];

test('a refused call changes nothing: options, colour, tool, layers, history, selection, view, pixels', async () => {
  const { app, hooks } = await setUp();
  // Every call is tried, and each that changed something is named with what it changed.
  const changed = [];
  for (const [name, args, error] of REFUSED) {
    const what = `${name} ${JSON.stringify(args)}`;
    const before = wholeState(app, hooks);
    const reply = await automationPage().call(name, args);
    assert.equal(reply.ok, false, `${what} is refused`);
    if (error instanceof RegExp) assert.ok(error.test(reply.error), `${what}: ${reply.error}`);
    else assert.equal(reply.error, error, what);
    const after = wholeState(app, hooks);
    const keys = Object.keys(before).filter((key) => key !== 'layerObjects' && key !== 'selection' &&
      JSON.stringify(after[key]) !== JSON.stringify(before[key]));
    if (after.selection !== before.selection) keys.push('the selection object');
    if (after.layerObjects.some((l, i) => l !== before.layerObjects[i])) keys.push('the layer objects');
    if (keys.length) {
      changed.push(`${what}: ${keys.join(', ')}`);
      await setUp();
    }
  }
  assert.deepEqual(changed, []);
  // And what the refusals did not set is not set for the next plain stroke either.
  await ok('select', { mode: 'none' });
  await ok('draw_stroke', { points: [[50, 30]] });
  assert.deepEqual(optionsRecord(app.state).brush_style, 'smooth');
  assert.deepEqual([app.color().a, labels(app).at(-1)], [1, 'Brush stroke']);
});

test("a refused call leaves a person's press under way alone, and its release keeps it as usual", async () => {
  const { app } = await setUp();
  const before = labels(app);
  const held = [{ x: 8, y: 8 }, { x: 14, y: 10 }, { x: 20, y: 12 }];
  press(app, held);
  // Each call that ended the press is named with what it said, and the press is made again.
  const ended = [];
  for (const [name, args] of REFUSED) {
    const reply = await automationPage().call(name, args);
    assert.equal(reply.ok, false, `${name} ${JSON.stringify(args)} is refused`);
    if (!app.toolManager.pointerDown || reply.messages.length) {
      ended.push(`${name} ${JSON.stringify(args)}: ${JSON.stringify(reply.messages)}`);
      press(app, held);
    }
  }
  assert.deepEqual(ended, []);
  release(app, [{ x: 26, y: 14 }]);
  assert.deepEqual(labels(app), [...before, 'Brush stroke']);
});

test('a refused open_image leaves the host\'s bytes for another try', async () => {
  await fresh();
  host.blobs.set(17, new Uint8Array([1, 2, 3]));
  assert.equal(await refused('open_image', { blob_id: 17, as: 'sticker' }), 'as must be one of: document, layer');
  assert.ok(host.blobs.has(17), 'the bytes were not taken');
  host.blobs.delete(17);
});
