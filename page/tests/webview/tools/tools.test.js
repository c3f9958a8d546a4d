import pageCss from '../../../styles.css';
import { callsDuring, test, assert } from '../../harness.js';
import { TOOL_KEYS } from '../../../src/tools/tool-manager.js';
import { BrushTool } from '../../../src/tools/brush-tool.js';
import { LINE_HINT } from '../../../src/tools/line-tool.js';
import { isLayerDisposed } from '../../../src/app/layer-dispose.js';
import { freshDocument, bytesOf, pixelAt, labels, pointer, drag } from '../app/fixture.js';

const WHITE = [255, 255, 255, 255];

function overlayHasInk() {
  const overlay = document.getElementById('overlay-canvas');
  const data = overlay.getContext('2d').getImageData(0, 0, overlay.width, overlay.height).data;
  for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) return true;
  return false;
}

const countSegments = (app, fn) => callsDuring(app.brushEngine, 'strokeSegment', fn);

test('the tool table holds the fourteen keys in order and starts with the brush', () => {
  const app = freshDocument();
  const tm = app.toolManager;
  assert.deepEqual(Object.keys(tm.tools), [...TOOL_KEYS]);
  assert.deepEqual(TOOL_KEYS, ['brush', 'chalk', 'eraser', 'line', 'curve', 'rect', 'ellipse', 'fill',
    'eyedropper', 'move', 'pan', 'select', 'lasso', 'wand']);
  assert.equal(tm.current, tm.tools.brush);
  assert.ok(tm.tools.chalk instanceof BrushTool && tm.tools.chalk.chalk && !tm.tools.chalk.erase);
  assert.ok(tm.tools.eraser.erase);
});

test('secondary and middle presses reach no tool; hover updates the readout and shows the ring', () => {
  const app = freshDocument();
  const before = bytesOf(app);
  for (const button of [1, 2]) {
    pointer(app, 'pointerdown', { x: 50, y: 50 }, { button });
    pointer(app, 'pointermove', { x: 80, y: 50 }, { button });
    pointer(app, 'pointerup', { x: 80, y: 50 }, { button });
  }
  assert.equal(labels(app).length, 0);
  assert.equal(app.activeLayer().previewTexture, null);
  assert.deepEqual(bytesOf(app), before);
  pointer(app, 'pointermove', { x: 10, y: 20 }, { buttons: 0 });
  assert.equal(document.getElementById('status-pos').textContent, 'x 10  y 20');
  assert.deepEqual(app.lastPointer, { x: 10, y: 20 });
  assert.ok(overlayHasInk(), 'brush ring drawn on hover');
  document.getElementById('overlay-canvas').dispatchEvent(new PointerEvent('pointerleave'));
  assert.ok(!overlayHasInk(), 'leaving clears the overlay');
});

test('brush and eraser strokes record one entry each and undo to the exact bytes', () => {
  const app = freshDocument();
  const before = bytesOf(app);
  drag(app, [{ x: 20, y: 50 }, { x: 60, y: 50 }, { x: 100, y: 52 }]);
  assert.deepEqual(labels(app), ['Brush stroke']);
  const painted = bytesOf(app);
  assert.near(pixelAt(app, painted, 60, 50), [58, 160, 255, 255], 1);
  assert.deepEqual(pixelAt(app, painted, 60, 90), WHITE);
  assert.equal(app.activeLayer().previewTexture, null, 'committed, not left in preview');
  app.toolManager.select('eraser');
  drag(app, [{ x: 150, y: 20 }, { x: 150, y: 80 }]);
  assert.deepEqual(labels(app), ['Brush stroke', 'Erase']);
  assert.equal(pixelAt(app, bytesOf(app), 150, 50)[3], 0);
  assert.ok(app.history.undo());
  assert.deepEqual(bytesOf(app), painted);
  assert.ok(app.history.undo());
  assert.deepEqual(bytesOf(app), before);
  assert.ok(app.history.redo());
  assert.deepEqual(bytesOf(app), painted);
});

test('chalk grain: always for the chalk tool, for brush and eraser only with the chalk style', () => {
  const app = freshDocument();
  const { brush, chalk, eraser } = app.toolManager.tools;
  assert.deepEqual([brush, chalk, eraser].map((t) => t.strokeOptions().chalk), [false, true, false]);
  app.state.brushStyle = 'chalk';
  assert.deepEqual([brush, chalk, eraser].map((t) => t.strokeOptions().chalk), [true, true, true]);
  assert.equal(eraser.strokeOptions().erase, true);
});

test('Escape, a tool switch, pointercancel and a lost capture mid-stroke leave layer and history as they were', () => {
  const abandon = {
    escape: (app) => app.toolManager.current.cancel(),
    'tool switch': (app) => app.toolManager.select('line'),
    pointercancel: (app) => pointer(app, 'pointercancel', { x: 90, y: 50 }),
    lostpointercapture: (app) => pointer(app, 'lostpointercapture', { x: 90, y: 50 }),
  };
  for (const [name, run] of Object.entries(abandon)) {
    const app = freshDocument();
    const before = bytesOf(app);
    drag(app, [{ x: 20, y: 50 }, { x: 90, y: 50 }], { release: false });
    assert.ok(app.activeLayer().previewTexture, `${name}: stroke in preview`);
    run(app);
    assert.equal(app.activeLayer().previewTexture, null, `${name}: preview dropped`);
    pointer(app, 'pointerup', { x: 90, y: 50 }, { buttons: 0 });
    assert.equal(labels(app).length, 0, `${name}: nothing recorded`);
    assert.deepEqual(bytesOf(app), before, `${name}: layer unchanged`);
  }
});

test('deleting the layer under a stroke or a layer move ends the press: no error, no new target, nothing recorded', () => {
  for (const [tool, label] of [['brush', 'Brush stroke'], ['move', 'Move layer']]) {
    const app = freshDocument();
    app.toolManager.select(tool);
    const bottom = app.activeLayer();
    const before = bytesOf(app, bottom);
    const top = app.addLayer('Top');
    const { info } = app.compositor.renderer;
    const errors = [];
    const onError = (e) => errors.push(e.message);
    window.addEventListener('error', onError);
    let textures = 0;
    let pressed = true;
    try {
      drag(app, [{ x: 20, y: 50 }, { x: 60, y: 50 }], { release: false });
      assert.ok(top.previewTexture || top.previewOffset.x !== 0, `${tool}: the press shows on the top layer`);
      app.layerAction('delete');
      pressed = app.toolManager.pointerDown;
      app.renderNow();
      // The idle frames' work for the layer left (its own preview) is not for the deleted one.
      app.brushEngine.prepareFor(app.activeLayer());
      textures = info.memory.textures;
      pointer(app, 'pointermove', { x: 90, y: 50 });
      pointer(app, 'pointerup', { x: 90, y: 50 }, { buttons: 0 });
      app.renderNow();
    } finally {
      window.removeEventListener('error', onError);
    }
    assert.deepEqual(errors, [], `${tool}: moves and the release after the delete`);
    assert.equal(info.memory.textures, textures, `${tool}: no target made for the deleted layer`);
    assert.equal(pressed, false, `${tool}: the delete ended the press`);
    assert.ok(isLayerDisposed(top), `${tool}: the deleted layer is freed`);
    assert.deepEqual(app.layers, [bottom]);
    assert.equal(labels(app).length, 0, `${tool}: nothing recorded`);
    assert.deepEqual(bytesOf(app, bottom), before, `${tool}: the layer below is untouched`);
    drag(app, [{ x: 20, y: 20 }, { x: 60, y: 20 }]);
    assert.deepEqual(labels(app), [label], `${tool}: the next press works`);
  }
  freshDocument();
});

test('a lost pointer mid-press of the line tool forgets the press but keeps the pending points', () => {
  const app = freshDocument();
  app.toolManager.select('line');
  const line = app.toolManager.tools.line;
  drag(app, [{ x: 20, y: 20 }]);
  drag(app, [{ x: 80, y: 60 }, { x: 120, y: 60 }], { release: false });
  pointer(app, 'pointercancel', { x: 120, y: 60 });
  pointer(app, 'pointerup', { x: 120, y: 60 }, { buttons: 0 });
  assert.equal(line.downPos, null);
  assert.deepEqual(line.points, [{ x: 20, y: 20 }]);
  assert.equal(labels(app).length, 0);
  line.cancel();
});

test('line: a 3 px first drag is a tap with the hint, 3.5 px draws at once; two taps at one spot draw nothing', () => {
  const app = freshDocument();
  app.toolManager.select('line');
  const line = app.toolManager.tools.line;
  const before = bytesOf(app);
  drag(app, [{ x: 50, y: 50 }, { x: 53, y: 50 }]);
  assert.equal(line.points.length, 1);
  assert.equal(document.getElementById('status-msg').textContent, LINE_HINT);
  drag(app, [{ x: 53, y: 50 }]);
  assert.equal(line.points.length, 0);
  assert.equal(labels(app).length, 0);
  assert.deepEqual(bytesOf(app), before);
  line.onDown({ x: 50, y: 20 });
  line.onUp({ x: 53.5, y: 20 });
  assert.equal(line.points.length, 0);
  assert.deepEqual(labels(app), ['Line']);
  assert.near(pixelAt(app, bytesOf(app), 51, 20), [58, 160, 255, 255], 1);
});

test('curve: a first drag is a straight "Curve"; three taps and Enter draw a 33-point path', () => {
  const app = freshDocument();
  app.toolManager.select('curve');
  const curve = app.toolManager.tools.curve;
  drag(app, [{ x: 10, y: 10 }, { x: 60, y: 10 }]);
  assert.deepEqual(labels(app), ['Curve']);
  for (const p of [{ x: 20, y: 80 }, { x: 100, y: 30 }, { x: 180, y: 80 }]) drag(app, [p]);
  assert.equal(curve.points.length, 3);
  const segments = countSegments(app, () => curve.commitNow());
  assert.equal(segments, 32, '33 path points give 32 segments');
  assert.deepEqual(labels(app), ['Curve', 'Curve']);
});

test('a tool switch commits pending line points, reselecting the line tool too; Escape discards them', () => {
  const app = freshDocument();
  const tm = app.toolManager;
  tm.select('line');
  const line = tm.tools.line;
  line.points = [{ x: 10, y: 10 }, { x: 150, y: 90 }];
  tm.select('brush');
  assert.deepEqual(labels(app), ['Line']);
  tm.select('line');
  line.points = [{ x: 10, y: 90 }, { x: 150, y: 10 }];
  tm.select('line');
  assert.deepEqual(labels(app), ['Line', 'Line']);
  line.points = [{ x: 10, y: 50 }, { x: 150, y: 50 }];
  const before = bytesOf(app);
  line.cancel();
  tm.select('brush');
  assert.deepEqual(labels(app), ['Line', 'Line']);
  assert.deepEqual(bytesOf(app), before);
});

test('Shift-drag makes a 20 × 20 square; a box under 1 px is not drawn', () => {
  const app = freshDocument();
  app.toolManager.select('rect');
  app.setColor({ r: 1, g: 0, b: 0, a: 1 });
  drag(app, [{ x: 10, y: 10 }, { x: 30, y: 15 }], { shiftKey: true });
  assert.equal(app.toolManager.tools.rect.label, '20 × 20');
  assert.deepEqual(labels(app), ['Rectangle']);
  const b = bytesOf(app);
  for (const [x, y] of [[10, 10], [29, 29], [20, 28]]) assert.deepEqual(pixelAt(app, b, x, y), [255, 0, 0, 255], `inside ${x},${y}`);
  for (const [x, y] of [[9, 20], [30, 20], [20, 30]]) assert.deepEqual(pixelAt(app, b, x, y), WHITE, `outside ${x},${y}`);
  const rect = app.toolManager.tools.rect;
  rect.onDown({ x: 50, y: 50 });
  rect.onUp({ x: 90, y: 50.5 }, {});
  assert.deepEqual(labels(app), ['Rectangle']);
  app.toolManager.select('ellipse');
  drag(app, [{ x: 100, y: 20 }, { x: 160, y: 80 }]);
  assert.deepEqual(labels(app), ['Rectangle', 'Ellipse']);
  assert.deepEqual(pixelAt(app, bytesOf(app), 130, 50), [255, 0, 0, 255]);
  assert.deepEqual(pixelAt(app, bytesOf(app), 101, 21), WHITE, 'corner of the box stays outside the ellipse');
  const before = bytesOf(app);
  drag(app, [{ x: 10, y: 60 }, { x: 60, y: 90 }], { release: false });
  app.toolManager.current.cancel();
  pointer(app, 'pointerup', { x: 60, y: 90 }, { buttons: 0 });
  assert.deepEqual(labels(app), ['Rectangle', 'Ellipse'], 'Escape mid-drag records nothing');
  assert.deepEqual(bytesOf(app), before);
});

// A white document split by a black column at x = 100.
function splitDocument() {
  const app = freshDocument(200, 100);
  app.brushEngine.fillRect(app.activeLayer(), 100, 0, 1, 100, { r: 0, g: 0, b: 0, a: 1 });
  app.toolManager.select('fill');
  app.setColor({ r: 1, g: 0, b: 0, a: 1 });
  return app;
}

test('fill: contiguous stops at the black column, global fills both sides; undo is exact', () => {
  for (const [mode, label, right] of [['contiguous', 'Fill', WHITE], ['global', 'Fill (global)', [255, 0, 0, 255]]]) {
    const app = splitDocument();
    app.state.fillMode = mode;
    const before = bytesOf(app);
    drag(app, [{ x: 20.7, y: 40.2 }]);
    assert.deepEqual(labels(app), [label]);
    const b = bytesOf(app);
    assert.deepEqual(pixelAt(app, b, 0, 0), [255, 0, 0, 255], mode);
    assert.deepEqual(pixelAt(app, b, 100, 50), [0, 0, 0, 255], mode);
    assert.deepEqual(pixelAt(app, b, 150, 50), right, mode);
    assert.ok(app.history.undo());
    assert.deepEqual(bytesOf(app), before);
  }
});

test('a fill the core refuses records nothing and leaves the layer; outside the document nothing happens', () => {
  const app = splitDocument();
  const before = bytesOf(app);
  app.state.fillTolerance = 300;
  assert.throws(() => app.toolManager.tools.fill.onDown({ x: 20, y: 20 }), /Invalid fill tolerance/);
  assert.equal(labels(app).length, 0);
  assert.deepEqual(bytesOf(app), before);
  app.state.fillTolerance = 32;
  for (const p of [{ x: -0.5, y: 10 }, { x: 200, y: 10 }, { x: 10, y: 100 }]) app.toolManager.tools.fill.onDown(p);
  assert.equal(labels(app).length, 0);
});

test('fill at a point outside the selection shows the message and records nothing', () => {
  const app = splitDocument();
  app.selection = { x: 0, y: 0, w: 10, h: 10, mask: null, outline: [], source: 'rect' };
  app.toolManager.tools.fill.onDown({ x: 50, y: 50 });
  assert.equal(document.getElementById('status-msg').textContent, 'Click point is outside the selection');
  assert.equal(labels(app).length, 0);
  app.selection = null;
});

test('a stroke wholly outside the selection draws nothing, records nothing and says so', () => {
  const lasso = freshDocument(200, 100);
  const ring = new Uint8Array(100 * 60);
  ring.fill(1, 0, 100); // only the top row of the box is selected
  const cases = [
    ['rect, far away', { x: 0, y: 0, w: 40, h: 40, mask: null, outline: [], source: 'rect' }, [[120, 80], [190, 80]], 0],
    ['rect, crossing in', { x: 0, y: 0, w: 40, h: 40, mask: null, outline: [], source: 'rect' }, [[20, 20], [190, 80]], 1],
    ['mask box met, mask not', { x: 50, y: 20, w: 100, h: 60, mask: ring, outline: [], source: 'lasso' }, [[60, 70], [140, 70]], 0],
    ['mask met', { x: 50, y: 20, w: 100, h: 60, mask: ring, outline: [], source: 'lasso' }, [[60, 30], [140, 10]], 1],
  ];
  for (const [name, selection, points, entries] of cases) {
    const app = lasso;
    app.toolManager.select('brush');
    app.state.size = 6;
    const before = bytesOf(app);
    const recorded = labels(app).length;
    document.getElementById('status-msg').textContent = '';
    app.selection = selection;
    drag(app, points.map(([x, y]) => ({ x, y })));
    app.selection = null;
    assert.equal(labels(app).length - recorded, entries, name);
    const said = document.getElementById('status-msg').textContent;
    assert.equal(said === 'Nothing was drawn: the stroke is outside the selection', entries === 0, `${name}: ${said}`);
    if (!entries) assert.deepEqual(bytesOf(app), before, name);
    assert.equal(app.brushEngine.activeMaskTexture, null, `${name}: the clip is released`);
  }
});

test('a fill on a large layer shows the busy cue until it ends; a small one needs none', async () => {
  const body = document.body;
  const status = document.getElementById('status-msg');
  const small = splitDocument();
  small.toolManager.tools.fill.onDown({ x: 20, y: 20 });
  assert.equal(labels(small).length, 1, 'a small fill is done at once');
  assert.ok(!body.classList.contains('busy'));

  // The page's own stylesheet gives the cursor.
  const style = document.createElement('style');
  style.textContent = pageCss;
  document.head.append(style);
  const app = freshDocument(2048, 2048);
  app.toolManager.select('fill');
  app.setColor({ r: 1, g: 0, b: 0, a: 1 });
  const fill = app.toolManager.tools.fill;
  fill.onDown({ x: 5, y: 5 });
  // The cue is up before the work starts, so that it reaches the screen.
  assert.ok(body.classList.contains('busy'));
  assert.equal(body.getAttribute('aria-busy'), 'true');
  assert.equal(getComputedStyle(document.getElementById('overlay-canvas')).cursor, 'progress');
  assert.equal(status.textContent, 'Filling…');
  assert.equal(labels(app).length, 0);
  await fill.pending;
  assert.ok(!body.classList.contains('busy'));
  assert.equal(body.getAttribute('aria-busy'), null);
  assert.deepEqual(labels(app), ['Fill']);
  assert.deepEqual(pixelAt(app, bytesOf(app), 2000, 2000), [255, 0, 0, 255]);

  // A refused fill ends the cue too, and says why.
  app.state.fillTolerance = 300;
  fill.onDown({ x: 5, y: 5 });
  assert.ok(body.classList.contains('busy'));
  await assert.rejects(fill.pending, /Invalid fill tolerance/);
  assert.ok(!body.classList.contains('busy'));
  assert.ok(/Invalid fill tolerance/.test(status.textContent), status.textContent);
  assert.deepEqual(labels(app), ['Fill']);
  app.state.fillTolerance = 32;
  style.remove();
  freshDocument();
});

test('eyedropper: a transparent pixel keeps the colour, translucent red gives pure red at alpha 128/255', () => {
  const app = freshDocument(20, 10, 'none');
  const px = new Uint8Array(20 * 10 * 4);
  const i = ((10 - 1 - 3) * 20 + 5) * 4;
  px.set([128, 0, 0, 128], i);
  app.compositor.writePixels(app.activeLayer().target, px);
  const kept = app.color();
  const dropper = app.toolManager.tools.eyedropper;
  dropper.onDown({ x: 1.5, y: 1.5 });
  assert.equal(app.color(), kept);
  dropper.onDown({ x: 5.9, y: 3.1 });
  const c = app.color();
  assert.deepEqual([c.r, c.g, c.b], [1, 0, 0]);
  assert.near(c.a, 128 / 255, 1.5 / 255);
  assert.equal(document.getElementById('readout-hex').textContent, '#ff0000');
});

test('move layer: a drag by (10, 3) shifts the pixels, back to the start records nothing, a tool switch undoes the drag', () => {
  const app = freshDocument(40, 20, 'none');
  app.brushEngine.fillRect(app.activeLayer(), 5, 5, 2, 2, { r: 0, g: 1, b: 0, a: 1 });
  const before = bytesOf(app);
  app.toolManager.select('move');
  drag(app, [{ x: 6, y: 6 }, { x: 11, y: 8 }, { x: 16, y: 9 }]);
  assert.deepEqual(labels(app), ['Move layer']);
  const moved = bytesOf(app);
  assert.deepEqual(pixelAt(app, moved, 15, 8), [0, 255, 0, 255]);
  assert.deepEqual(pixelAt(app, moved, 5, 5), [0, 0, 0, 0]);
  assert.equal(app.activeLayer().previewOffset.x, 0);
  assert.equal(app.selectionDragOffset, null);
  drag(app, [{ x: 6, y: 6 }, { x: 20, y: 10 }, { x: 6, y: 6 }]);
  assert.deepEqual(labels(app), ['Move layer']);
  drag(app, [{ x: 6, y: 6 }, { x: 20, y: 10 }], { release: false });
  assert.equal(app.activeLayer().previewOffset.x, 14);
  app.toolManager.select('brush');
  pointer(app, 'pointerup', { x: 20, y: 10 }, { buttons: 0 });
  assert.equal(app.activeLayer().previewOffset.x, 0);
  assert.deepEqual(bytesOf(app), moved);
  assert.ok(app.history.undo());
  assert.deepEqual(bytesOf(app), before);
});

test('move selection: 0.5 px does nothing, 10.4 px resamples the pixels and moves the selection by 10', () => {
  const app = freshDocument(40, 20, 'none');
  app.brushEngine.fillRect(app.activeLayer(), 4, 4, 4, 4, { r: 1, g: 0, b: 0, a: 1 });
  app.brushEngine.fillRect(app.activeLayer(), 4, 4, 1, 4, { r: 0, g: 0, b: 1, a: 1 });
  const sel = { x: 4, y: 4, w: 4, h: 4, mask: null, outline: [], source: 'rect' };
  app.selection = sel;
  const move = app.toolManager.tools.move;
  const before = bytesOf(app);
  move.onDown({ x: 5, y: 5 });
  move.onMove({ x: 5.5, y: 5 }, {}, true);
  move.onUp({ x: 5.5, y: 5 });
  assert.equal(labels(app).length, 0);
  assert.deepEqual(bytesOf(app), before);
  move.onDown({ x: 5, y: 5 });
  move.onMove({ x: 10, y: 5 }, {}, true);
  assert.deepEqual(app.selectionDragOffset, { x: 5, y: 0 });
  move.onMove({ x: 15.4, y: 5 }, {}, true);
  move.onUp({ x: 15.4, y: 5 });
  assert.deepEqual(labels(app), ['Move selection']);
  assert.equal(app.selection.x, 14);
  assert.equal(app.selection.y, 4);
  assert.equal(app.selectionDragOffset, null);
  const b = bytesOf(app);
  assert.deepEqual(pixelAt(app, b, 5, 5), [0, 0, 0, 0], 'lifted from the old place');
  assert.deepEqual(pixelAt(app, b, 14, 5), [0, 0, 255, 255], 'the blue column lands at 14.4');
  // Pixel 15's centre lies 1.1 texels into the block: 40 % blue column, 60 % red.
  assert.near(pixelAt(app, b, 15, 5), [153, 0, 102, 255], 2, 'resampled between the columns');
  assert.deepEqual(pixelAt(app, b, 18, 5), [0, 0, 0, 0], 'the block ends before pixel 18');
  app.selection = null;
});

test('move selection builds its erase mask once per press and frees it on release', () => {
  const app = freshDocument(40, 20, 'none');
  app.brushEngine.fillRect(app.activeLayer(), 4, 4, 4, 4, { r: 1, g: 0, b: 0, a: 1 });
  app.selection = { x: 4, y: 4, w: 4, h: 4, mask: null, outline: [], source: 'rect' };
  const move = app.toolManager.tools.move;
  const engine = app.brushEngine;
  const original = engine.drawMoved;
  const masks = [];
  engine.drawMoved = function (target, lift, ...rest) {
    masks.push(lift.maskTex);
    return original.call(this, target, lift, ...rest);
  };
  let disposedAt = -1;
  try {
    move.onDown({ x: 5, y: 5 });
    // A frame after each move: the preview is drawn once a frame.
    for (let x = 7; x <= 12; x++) {
      move.onMove({ x, y: 5 }, {}, true);
      app.renderNow();
    }
    masks[0].addEventListener('dispose', () => { disposedAt = masks.length; });
    move.onUp({ x: 12, y: 5 });
  } finally {
    engine.drawMoved = original;
    app.selection = null;
  }
  assert.equal(masks.length, 7, 'six frames of moves and the release draw');
  assert.equal(new Set(masks).size, 1, 'one mask texture for the whole press');
  assert.equal(disposedAt, 7, 'freed once the release has used it');
  assert.deepEqual(pixelAt(app, bytesOf(app), 11, 5), [255, 0, 0, 255]);
  assert.deepEqual(pixelAt(app, bytesOf(app), 5, 5), [0, 0, 0, 0]);
});

test('move of an empty selection is blocked with the message', () => {
  const app = freshDocument(40, 20, 'none');
  app.selection = { x: 0, y: 0, w: 10, h: 10, mask: null, outline: [], source: 'rect' };
  const move = app.toolManager.tools.move;
  move.onDown({ x: 5, y: 5 });
  move.onMove({ x: 15, y: 5 }, {}, true);
  move.onUp({ x: 15, y: 5 });
  assert.equal(document.getElementById('status-msg').textContent, 'Nothing to move — the selection is empty on this layer');
  assert.equal(labels(app).length, 0);
  app.selection = null;
});

test('pan scrolls the stage by the pointer travel and sets the hand cursor hook', () => {
  const app = freshDocument(2000, 1500);
  const cursor = [];
  app.setPanCursor = (grabbing) => cursor.push(grabbing);
  const pan = app.toolManager.tools.pan;
  app.stage.scrollLeft = 300;
  app.stage.scrollTop = 200;
  pan.onDown({ x: 0, y: 0 }, { clientX: 400, clientY: 300 });
  pan.onMove({ x: 0, y: 0 }, { clientX: 350, clientY: 320 }, true);
  assert.equal(app.stage.scrollLeft, 350);
  assert.equal(app.stage.scrollTop, 180);
  pan.onUp();
  assert.deepEqual(cursor, [true, false]);
  app.setPanCursor = null;
});

// Whether a press lifts anything is reduced on the GPU block by block: one pixel anywhere in the
// selection, at any box size, is found, and none outside it or under an unset mask bit.
test('a move finds a single lifted pixel anywhere in boxes of any size, and nothing outside', async () => {
  const { liftSelection, selectionEraseTexture } = await import('../../../src/clipboard/region.js');
  const app = freshDocument(1100, 300, 'none');
  // Whether `sel` lifts anything from a layer holding one opaque pixel at (px, py), or none.
  const lifts = (sel, px = null, py = null) => {
    app.newDocument(1100, 300, { background: 'none' });
    const layer = app.activeLayer();
    if (px !== null) app.brushEngine.fillRect(layer, px, py, 1, 1, { r: 1, g: 0, b: 0, a: 1 });
    const tex = selectionEraseTexture(sel);
    try {
      return !!liftSelection(app.brushEngine, layer, sel, tex);
    } finally {
      tex.dispose();
    }
  };
  const boxes = [[0, 0, 1, 1], [3, 5, 7, 9], [9, 17, 130, 70], [1, 2, 1029, 3], [40, 8, 1060, 290]];
  for (const [x, y, w, h] of boxes) {
    const sel = { x, y, w, h, mask: null };
    const label = `${w}×${h} at ${x}, ${y}`;
    assert.equal(lifts(sel), false, `${label}: an empty layer`);
    for (const [px, py] of [[x, y], [x + w - 1, y], [x, y + h - 1], [x + w - 1, y + h - 1], [x + (w >> 1), y + (h >> 1)]]) {
      assert.equal(lifts(sel, px, py), true, `${label}: the pixel at ${px}, ${py}`);
    }
    for (const [px, py] of [[x - 1, y], [x + w, y], [x, y - 1], [x, y + h]]) {
      if (px >= 0 && py >= 0) assert.equal(lifts(sel, px, py), false, `${label}: the pixel at ${px}, ${py} outside`);
    }
  }
  const mask = new Uint8Array(200 * 100).fill(1);
  mask[99 * 200 + 199] = 0;
  const masked = { x: 500, y: 100, w: 200, h: 100, mask };
  assert.equal(lifts(masked, 699, 199), false, 'under an unset mask bit');
  assert.equal(lifts(masked, 698, 199), true, 'under a set mask bit');
});

// The move's passes are drawn once ahead of the first press: each of them, nothing read back,
// nothing left behind (targets and textures given back).
test('the passes of a move inside a selection are drawn ahead once, reading nothing and keeping nothing', () => {
  const app = freshDocument(64, 48, 'none');
  const { compositor: c, brushEngine: engine } = app;
  const gl = c.renderer.getContext();
  const drawn = new Set();
  let reads = 0;
  const fullPass = c.fullPass;
  const readPixels = gl.readPixels;
  c.fullPass = function counted(material, ...rest) {
    drawn.add(material);
    return fullPass.call(this, material, ...rest);
  };
  gl.readPixels = function counted(...args) {
    reads++;
    return readPixels.apply(this, args);
  };
  const { textures } = c.renderer.info.memory;
  try {
    app.toolManager.tools.move.prepare();
  } finally {
    delete c.fullPass;
    delete gl.readPixels;
  }
  const passes = [engine.coverMat, engine.summaryMat, engine.movedMat, engine.movedWholeMat];
  assert.deepEqual(passes.map((m) => drawn.has(m)), [true, true, true, true], 'each pass drawn');
  assert.equal(reads, 0, 'nothing read back');
  assert.equal(c.renderer.info.memory.textures, textures, 'no texture kept');
});
