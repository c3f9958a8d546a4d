import { test, assert } from '../../harness.js';
import { pressBeforeSwitchText, pressFinishedText, toolNow } from '../../../src/automation/gesture.js';
import { MOVE_OUTDATED } from '../../../src/tools/move-tool.js';
import { PRESS_DROPPED } from '../../../src/tools/tool-manager.js';
import { fresh, labels, ok, person, pixel, pointerEvent, press, release } from './fixture.js';

// The size and a digest of every layer's pixels (FNV-1a), short enough to show in a failure.
function documentBytes(app) {
  const digest = (bytes) => {
    let h = 0x811c9dc5;
    for (let i = 0; i < bytes.length; i++) h = Math.imul(h ^ bytes[i], 0x01000193);
    return (h >>> 0).toString(16);
  };
  return `${app.compositor.width}×${app.compositor.height} ${app.layers.map((layer) => digest(app.compositor.readPixels(layer.target))).join(' ')}`;
}

const line = (y, x0, x1, step = 10) => Array.from({ length: Math.floor((x1 - x0) / step) + 1 }, (_, i) => ({ x: x0 + i * step, y }));

// The person paints (or erases) a stroke across a 200 × 100 white page with a red band.
async function painting(tool) {
  const page = await fresh(200, 100, 'white');
  await ok('draw_shape', { shape: 'rect', x: 0, y: 0, width: 200, height: 30, color: '#ff0000' });
  page.app.setColor({ r: 0, g: 0, b: 1, a: 1 });
  page.hooks.selectTool(tool);
  return page;
}

// The person drags a selection: a green 60 × 40 rectangle at (50, 80) on 300 × 200, selected
// with a margin, with the Move tool.
async function moving() {
  const page = await fresh(300, 200, 'white');
  await ok('draw_shape', { shape: 'rect', x: 50, y: 80, width: 60, height: 40, color: '#00ff00' });
  await ok('select', { mode: 'rect', x: 40, y: 70, width: 80, height: 60 });
  page.hooks.selectTool('move');
  return page;
}

const strokeStart = line(50, 20, 80);
const strokeRest = line(50, 90, 150);
const moveStart = line(100, 60, 120);
const moveRest = line(100, 130, 180);

// Each agent call lands while the person holds the button, part-way through the drag.
const cases = [
  ['brush', 'fill', { x: 100, y: 80, color: '#00ff00' }, 'Brush stroke'],
  ['brush', 'draw_shape', { shape: 'ellipse', x: 60, y: 40, width: 50, height: 40, color: '#00ff00' }, 'Brush stroke'],
  ['brush', 'draw_line', { points: [[10, 90], [190, 10]], color: '#00ff00' }, 'Brush stroke'],
  ['brush', 'draw_stroke', { points: [[10, 70], [190, 70]], color: '#00ff00' }, 'Brush stroke'],
  ['brush', 'tool_gesture', { tool: 'rect', points: [[120, 60], [180, 90]] }, 'Brush stroke'],
  ['brush', 'select_tool', { tool: 'fill' }, 'Brush stroke'],
  ['brush', 'pick_color', { x: 5, y: 5 }, 'Brush stroke'],
  ['eraser', 'fill', { x: 100, y: 80, color: '#00ff00' }, 'Erase'],
  // Shift held: the square the release would make.
  ['rect', 'fill', { x: 100, y: 80, color: '#00ff00' }, 'Rectangle', true],
  ['move', 'apply_effect', { effect: 'invert' }, 'Move selection'],
  ['move', 'history', { action: 'undo' }, 'Move selection'],
  ['move', 'transform', { operation: 'flip_horizontal' }, 'Move selection'],
  ['move', 'transform', { operation: 'rotate_cw' }, 'Move selection'],
  ['move', 'clipboard', { action: 'cut' }, 'Move selection'],
  ['move', 'clipboard', { action: 'copy' }, 'Move selection'],
  ['move', 'clipboard', { action: 'paste' }, 'Move selection'],
  ['move', 'select', { mode: 'none' }, 'Move selection'],
  ['move', 'transform', { operation: 'resize', width: 150 }, 'Move selection'],
  ['brush', 'select', { mode: 'rect', x: 10, y: 10, width: 50, height: 40 }, 'Brush stroke'],
  ['brush', 'move', { dx: 5, dy: 5 }, 'Brush stroke'],
  ['brush', 'layer', { action: 'update', opacity: 0.5 }, 'Brush stroke'],
  ['brush', 'history', { action: 'jump', index: 0 }, 'Brush stroke'],
  ['brush', 'press_key', { key: 'e' }, 'Brush stroke'],
  ['brush', 'run_js', { code: 'return 1' }, 'Brush stroke'],
];

test("an agent's call during a person's press: the press is kept as its own step first, and the release adds nothing", async () => {
  for (const [tool, name, args, label, shift = false] of cases) {
    const what = `${tool}${shift ? ' with Shift' : ''} + ${name} ${JSON.stringify(args)}`;
    const setUp = tool === 'move' ? moving : () => painting(tool);
    const [start, rest] = tool === 'move' ? [moveStart, moveRest] : [strokeStart, strokeRest];

    // What it must equal: the same part of the drag released, then the agent's call.
    let { app } = await setUp();
    press(app, start, shift);
    person(app, 'pointerup', start.at(-1), shift);
    await ok(name, args);
    const expected = { picture: documentBytes(app), labels: labels(app), cursor: app.history.timeline().cursor };

    const page = await setUp();
    app = page.app;
    const before = labels(app).length;
    press(app, start, shift);
    const reply = await page.call(name, args);
    assert.ok(reply.ok, `${what}: ${reply.error}`);
    assert.equal(labels(app)[before], label, `${what}: the press became its own step`);
    const told = pressFinishedText(label, name, toolNow(app, page.hooks));
    assert.ok(reply.messages.includes(told), `${what}: the answer says so: ${JSON.stringify(reply.messages)}`);
    assert.equal(document.getElementById('status-msg').textContent, told, `${what}: and the status bar`);
    const afterCall = documentBytes(app);
    release(app, rest);
    assert.deepEqual(documentBytes(app), afterCall, `${what}: the rest of the drag and the release change nothing`);
    assert.deepEqual(afterCall, expected.picture, `${what}: as if the press had been released before the call`);
    assert.deepEqual([labels(app), app.history.timeline().cursor], [expected.labels, expected.cursor], `${what}: the history`);
  }
});

test("reads and settings leave a person's press alone; the status bar names the finished step", async () => {
  const { app, hooks, call } = await painting('brush');
  press(app, strokeStart);
  for (const [name, args] of [['get_state', {}], ['get_pixel', { x: 5, y: 5 }], ['set_options', { size: 8 }], ['export', {}]]) {
    const reply = await call(name, args);
    assert.ok(reply.ok && reply.messages.length === 0, `${name}: ${JSON.stringify(reply)}`);
  }
  assert.ok(app.toolManager.pointerDown, 'still pressed');
  release(app, strokeRest);
  assert.equal(labels(app).at(-1), 'Brush stroke');
  assert.deepEqual(pixel(app, 0, 150, 50), [0, 0, 255, 255], 'the whole stroke, to the release');

  press(app, strokeStart);
  await ok('layer', { action: 'add' });
  assert.equal(document.getElementById('status-msg').textContent, pressFinishedText('Brush stroke', 'layer', toolNow(app, hooks)));
  // A press that made no step is still ended, and says so without a step.
  hooks.selectTool('pan');
  press(app, strokeStart);
  const reply = await call('select_tool', { tool: 'brush' });
  assert.deepEqual(reply.messages, [pressFinishedText(null, 'select_tool', { tool: 'Brush', colour: '#0000ff' })]);
  assert.equal(app.toolManager.pointerDown, false);
});

test('lifted pixels are not dropped over an edit made during the drag (here the person\'s own Ctrl+Z)', async () => {
  const { app } = await moving();
  press(app, moveStart);
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 'z', ctrlKey: true, bubbles: true, cancelable: true }));
  const undone = documentBytes(app);
  release(app, moveRest);
  assert.deepEqual(documentBytes(app), undone, 'the release wrote nothing');
  assert.deepEqual([labels(app), app.history.timeline().cursor], [['Rectangle'], -1], 'the undo stays undone, redo still there');
  assert.equal(document.getElementById('status-msg').textContent, MOVE_OUTDATED);
});

test('transform, a shortcut and a raw fill gesture on a large document answer once their work is in it', async () => {
  const { app } = await fresh(2048, 2048, 'white');
  await ok('draw_shape', { shape: 'rect', x: 0, y: 0, width: 200, height: 2048, color: '#ff0000' });
  await ok('transform', { operation: 'flip_horizontal' });
  assert.deepEqual([pixel(app, 0, 2000, 5), pixel(app, 0, 100, 5)], [[255, 0, 0, 255], [255, 255, 255, 255]], 'flipped when answered');
  assert.equal(labels(app).at(-1), 'Flip horizontal');
  await ok('press_key', { key: 'z', ctrl: true });
  assert.deepEqual([pixel(app, 0, 2000, 5), pixel(app, 0, 100, 5)], [[255, 255, 255, 255], [255, 0, 0, 255]], 'undone when answered');
  assert.equal(app.history.timeline().cursor, labels(app).indexOf('Rectangle'));
  // A fill through the raw gesture, which does not wait for the fill tool by itself.
  await ok('set_color', { color: '#0000ff' });
  await ok('tool_gesture', { tool: 'fill', points: [[1000, 1000]] });
  assert.deepEqual(pixel(app, 0, 1000, 1000), [0, 0, 255, 255], 'filled when answered');
});

test('a press held while the document is replaced under it (an open that was decoding) leaves nothing behind', async () => {
  const { app } = await painting('brush');
  const errors = [];
  const onError = (event) => errors.push(String(event.message));
  window.addEventListener('error', onError);
  try {
    press(app, strokeStart);
    assert.ok(app.newDocument(120, 80, { background: 'white' }));
    assert.equal(document.getElementById('status-msg').textContent, PRESS_DROPPED);
    release(app, strokeRest);
  } finally {
    window.removeEventListener('error', onError);
  }
  assert.deepEqual(errors, [], 'the moves and the release went nowhere');
  assert.deepEqual(labels(app), [], 'no step of the old document in the new one');
  assert.equal(documentBytes(app), (() => {
    app.newDocument(120, 80, { background: 'white' });
    return documentBytes(app);
  })(), 'the new document is untouched');
});

test("after an agent's call finished the press, the words name the tool and colour the next press takes", async () => {
  for (const [name, args, now] of [
    ['fill', { x: 100, y: 80, color: '#00ff00' }, 'Fill, colour #00ff00'],
    ['draw_shape', { shape: 'ellipse', x: 60, y: 40, width: 50, height: 40, color: '#ff00ff' }, 'Ellipse, colour #ff00ff'],
    ['draw_line', { points: [[10, 90], [190, 10]] }, 'Line, colour #0000ff'],
  ]) {
    const { app, call, hooks } = await painting('brush');
    press(app, strokeStart);
    const reply = await call(name, args);
    const words = `The press in the window was finished as its own step, "Brush stroke", before the agent's ${name}; ` +
      `the tool is now ${now} — press again to go on`;
    assert.deepEqual([reply.ok, reply.messages], [true, [words]], name);
    assert.equal(document.getElementById('status-msg').textContent, words, `${name}: the status bar`);
    assert.equal(toolNow(app, hooks).tool, now.split(',')[0], `${name}: as the window has it`);
  }
});

// A key the person pressed just after letting go can reach the page before the release: the
// window hands the pointer's events over one at a time, the keys apart from them.
test('a tool key that comes before the release it followed: the stroke or move is its own step, then the tool changes', async () => {
  const key = (k) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
  for (const [tool, k, label, then] of [
    ['brush', 'b', 'Brush stroke', 'brush'],
    ['brush', 'e', 'Brush stroke', 'eraser'],
    ['eraser', 'm', 'Erase', 'move'],
    ['line', 'g', 'Line', 'fill'],
  ]) {
    // What it must equal: the release first, then the key.
    let { app } = await painting(tool);
    press(app, strokeStart);
    release(app, strokeRest);
    const expected = documentBytes(app);

    const page = await painting(tool);
    app = page.app;
    press(app, strokeStart);
    key(k);
    assert.equal(page.hooks.currentTool(), tool, `${tool} + ${k}: the press keeps its tool while held`);
    await page.call('get_state');
    release(app, strokeRest);
    assert.deepEqual([labels(app).at(-1), labels(app).length], [label, 2], `${tool} + ${k}: the press is its own step`);
    assert.equal(documentBytes(app), expected, `${tool} + ${k}: the whole of it, to the release`);
    assert.equal(page.hooks.currentTool(), then, `${tool} + ${k}: the key's tool once released`);
  }

  // Or even before the press it followed: the press keeps the tool it was made with.
  let { app } = await painting('brush');
  press(app, strokeStart);
  release(app, strokeRest);
  const stroke = documentBytes(app);
  const page = await painting('brush');
  app = page.app;
  const down = pointerEvent(app, 'pointerdown', strokeStart[0]);
  // The clock moves on past the press's stamp (it counts whole milliseconds here).
  while (performance.now() <= down.timeStamp + 1) await Promise.resolve();
  key('e');
  assert.equal(page.hooks.currentTool(), 'eraser', 'the key, with no press held');
  document.getElementById('overlay-canvas').dispatchEvent(down);
  for (const p of strokeStart.slice(1)) person(app, 'pointermove', p);
  release(app, strokeRest);
  assert.deepEqual(labels(app), ['Rectangle', 'Brush stroke'], 'a brush stroke, not an erase');
  assert.equal(documentBytes(app), stroke);
  assert.equal(page.hooks.currentTool(), 'eraser');
  assert.equal(app.toolManager.current, app.toolManager.tools.eraser, 'the eraser for the next press');

  // A whole-layer move, no selection.
  const { app: moved, hooks } = await moving();
  app = moved;
  app.setSelection(null);
  press(app, moveStart);
  key('b');
  release(app, moveRest);
  assert.deepEqual(labels(app), ['Rectangle', 'Move layer']);
  assert.deepEqual(pixel(app, 0, 80 + 120, 100), [0, 255, 0, 255], 'moved by the whole drag');
  assert.equal(hooks.currentTool(), 'brush');

  // Escape still abandons the press it comes in, the move drag's too.
  press(app, moveStart);
  key('Escape');
  release(app, moveRest);
  assert.deepEqual([labels(app), hooks.currentTool()], [['Rectangle', 'Move layer'], 'pan']);
});

test('an Escape that comes before the release it followed keeps the stroke, then does what it does; one in the press abandons it', async () => {
  const key = (k) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
  const tick = async (after) => {
    // The clock moves on past the event's stamp (it counts whole milliseconds here).
    while (performance.now() <= after.timeStamp + 1) await Promise.resolve();
  };
  let { app, hooks } = await painting('brush');
  press(app, strokeStart);
  release(app, strokeRest);
  const stroke = documentBytes(app);

  // The release was sent first and the key overtook it.
  ({ app, hooks } = await painting('brush'));
  press(app, strokeStart);
  for (const p of strokeRest) person(app, 'pointermove', p);
  const up = pointerEvent(app, 'pointerup', strokeRest.at(-1));
  await tick(up);
  key('Escape');
  assert.equal(hooks.currentTool(), 'brush', 'the key waits while the press may still be held');
  window.dispatchEvent(up);
  assert.deepEqual(labels(app), ['Rectangle', 'Brush stroke'], 'the stroke released before the key is kept');
  assert.equal(documentBytes(app), stroke, 'the whole of it');
  assert.equal(hooks.currentTool(), 'pan', 'then Escape does what it does');

  // In the press: its next event comes after the key, and the press is abandoned then.
  ({ app, hooks } = await painting('brush'));
  press(app, strokeStart);
  const stamped = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
  await tick(stamped);
  window.dispatchEvent(stamped);
  release(app, strokeRest);
  assert.deepEqual([labels(app), hooks.currentTool()], [['Rectangle'], 'pan'], 'abandoned');
});

test("a press the window sent before an agent's call changed the tool arrives after it: it is not used, and says so", async () => {
  const { app, call, hooks } = await painting('brush');
  const sent = pointerEvent(app, 'pointerdown', strokeStart[0]);
  // The clock moves on past the press's stamp (it counts whole milliseconds here).
  while (performance.now() <= sent.timeStamp + 1) await Promise.resolve();
  const reply = await call('draw_line', { points: [[10, 90], [190, 10]], color: '#00ff00' });
  assert.ok(reply.ok, reply.error);
  const drawn = documentBytes(app);
  document.getElementById('overlay-canvas').dispatchEvent(sent);
  for (const p of strokeStart.slice(1)) person(app, 'pointermove', p);
  release(app, strokeRest);
  assert.deepEqual(labels(app), ['Rectangle', 'Line'], "only the agent's line");
  assert.equal(documentBytes(app), drawn);
  const words = 'The press in the window was not used: it was made before the agent\'s draw_line changed the tool; ' +
    'the tool is now Line, colour #00ff00 — press again to go on';
  assert.deepEqual([pressBeforeSwitchText('draw_line', toolNow(app, hooks)), document.getElementById('status-msg').textContent], [words, words]);

  // A press made after the call takes the tool it left.
  press(app, strokeStart);
  release(app, strokeRest);
  assert.deepEqual(labels(app), ['Rectangle', 'Line', 'Line']);
});
