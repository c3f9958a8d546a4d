import { test, assert } from '../../harness.js';
import { effectById } from '../../../src/effects/catalogue.js';
import { EFFECT_LAYER_GONE, EffectRunner } from '../../../src/effects/runner.js';
import { TRANSFORM_OVERTAKEN } from '../../../src/app/transforms.js';
import { effectLabel } from '../../../src/effects/rules.js';
import { checkEffectParams } from '../../../src/automation/checks.js';
import { commandSlice } from '../../../src/automation/steps.js';
import { automationPage, fresh, host, labels, ok } from './fixture.js';

// Wide enough that a pass is drawn in more than one band.
const W = 1024;
const H = 1100;

// Counts the tasks that run while it is on: none run while a command holds the thread to its end.
function taskCounter(onTask = () => {}) {
  let count = 0;
  let on = true;
  const tick = () => {
    if (!on) return;
    count++;
    onTask(count);
    setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  return () => {
    on = false;
    return count;
  };
}

const whole = (app, target) => app.compositor.readRegionStraight(target, 0, 0, target.width, target.height);

// Where two images first differ, as "pixel x, y: got …, expected …", or null (a whole-array
// deepEqual of millions of bytes takes the harness half a minute).
function firstDifference(got, expected, width) {
  if (got.length !== expected.length) return `${got.length} bytes, expected ${expected.length}`;
  for (let i = 0; i < got.length; i++) {
    if (got[i] === expected[i]) continue;
    const p = i - (i % 4);
    return `pixel ${(p / 4) % width}, ${Math.floor(p / 4 / width)}: got ${got.slice(p, p + 4)}, expected ${expected.slice(p, p + 4)}`;
  }
  return null;
}

async function paintedPage() {
  const page = await fresh(W, H);
  await ok('draw_stroke', { points: [[40, 40], [900, 300], [200, 1000], [1000, 1060]], size: 80, color: '#c02030' });
  await ok('draw_stroke', { points: [[1000, 20], [30, 1080]], size: 30, color: '#20a040', alpha: 0.5 });
  host.calls.length = 0;
  commandSlice.ms = 0;
  return page;
}

async function withSlices(run) {
  try {
    return await run();
  } finally {
    commandSlice.ms = 250;
  }
}

// The effect as one pass over the whole layer, as it was drawn before passes came in bands.
function inOnePass(app, id, params) {
  const effect = effectById(id);
  const runner = new EffectRunner(app.compositor, { bandPixels: Infinity });
  const out = app.compositor.makeTarget(W, H);
  try {
    runner.run(app.activeLayer(), effect, checkEffectParams(effect, params), out, app.selection ?? null);
    return whole(app, out);
  } finally {
    runner.dispose();
    out.dispose();
  }
}

test("an agent's effect gives the thread back between its passes, keeps the person's pointer out and paints what one pass paints", () => withSlices(async () => {
  const { app } = await paintedPage();
  const overlay = document.getElementById('overlay-canvas');
  const R = overlay.getBoundingClientRect();
  const press = (type, target) => target.dispatchEvent(new PointerEvent(type, {
    bubbles: true, button: 0, pointerId: 1, clientX: R.left + R.width / 2, clientY: R.top + R.height / 2,
  }));
  const cases = [
    ['gaussian-blur', { radius: 24 }, null],
    ['gaussian-blur', { radius: 10 }, { mode: 'ellipse', x: 100, y: 150, width: 700, height: 800 }],
    ['hue-saturation', { hue: 90, saturation: 1.5, value: 1.2 }, { mode: 'rect', x: 0, y: 500, width: 1024, height: 300 }],
  ];
  for (const [effect, params, selection] of cases) {
    await ok('select', selection ?? { mode: 'none' });
    const expected = inOnePass(app, effect, params);
    const stepsBefore = labels(app).length;
    const ticks = taskCounter((n) => {
      if (n !== 1) return;
      press('pointerdown', overlay);
      press('pointerup', window);
    });
    host.calls.length = 0;
    await ok('apply_effect', { effect, params });
    assert.ok(host.calls.some((c) => c.command === 'automation_progress'), `${effect}: the host heard that the command moved on`);
    const ran = ticks();
    assert.ok(ran >= 3, `${effect}: other tasks ran ${ran} times while it ran`);
    assert.equal(firstDifference(whole(app, app.activeLayer().target), expected, W), null, `${effect} ${JSON.stringify(selection)}`);
    assert.equal(labels(app).length, stepsBefore + 1, `${effect}: one step, the effect's; the press in the window made none`);
  }
  assert.equal(app.toolManager.scripted, false);
  await ok('select', { mode: 'none' });
}));

// A resize reads its layers back with the thread given back between them; the layers are then
// replaced with the thread kept, so no task (nor frame) meets a document half transformed.
test("an agent's rotation and resize give the thread back only while the document is whole, and make what they made in one go", () => withSlices(async () => {
  const { app } = await paintedPage();
  await ok('layer', { action: 'add' });
  await ok('fill', { x: 5, y: 5, color: '#3050ff', alpha: 0.5 });
  await ok('layer', { action: 'add' });
  await ok('draw_stroke', { points: [[100, 900], [900, 100]], size: 50, color: '#ffee00' });
  const before = app.layers.map((l) => whole(app, l.target));
  const halfDone = [];
  for (const [args, size, given] of [[{ operation: 'rotate_cw' }, [H, W], 0], [{ operation: 'resize', width: 700, height: 500 }, [700, 500], 3]]) {
    host.calls.length = 0;
    const ticks = taskCounter(() => {
      const { width, height } = app.compositor;
      if (!app.layers.every((l) => l.target.width === width && l.target.height === height)) halfDone.push(args.operation);
    });
    await ok('transform', args);
    const ran = ticks();
    assert.ok(ran >= given, `${args.operation}: other tasks ran ${ran} times while it ran`);
    assert.ok(host.calls.some((c) => c.command === 'automation_progress'), `${args.operation}: the host heard that it moved on`);
    assert.deepEqual([app.compositor.width, app.compositor.height], size);
    assert.ok(app.layers.every((l) => l.target.width === size[0] && l.target.height === size[1]), 'every layer reshaped');
  }
  assert.deepEqual(halfDone, [], 'no task met a document half transformed');
  assert.deepEqual(labels(app).slice(-2), ['Rotate 90° CW', 'Resize to 700×500']);
  // Rotated by a quarter turn clockwise: the pixel at (x, y) came from column y of row H - 1 - x.
  await ok('history', { action: 'undo' });
  const turned = app.layers.map((l) => whole(app, l.target));
  for (let k = 0; k < before.length; k++) {
    for (const [x, y] of [[0, 0], [H - 1, 0], [500, 600], [H - 1, W - 1], [37, 911]]) {
      const from = ((H - 1 - x) * W + y) * 4;
      const to = (y * H + x) * 4;
      assert.deepEqual(Array.from(turned[k].slice(to, to + 4)), Array.from(before[k].slice(from, from + 4)), `layer ${k} at ${x}, ${y}`);
    }
  }
  await ok('history', { action: 'undo' });
  app.layers.forEach((l, k) => assert.equal(firstDifference(whole(app, l.target), before[k], W), null, `layer ${k} undone`));
}));

test('a layer changed in the window while an agent\'s effect or transform runs ends it with nothing changed, and says so', () => withSlices(async () => {
  const { app, call } = await paintedPage();
  const original = whole(app, app.activeLayer().target);
  const stepsBefore = labels(app).length;
  // Between two steps the person adds a layer (from the layers panel, say).
  let ticks = taskCounter((n) => n === 1 && app.addLayer('In the window'));
  let reply = await call('transform', { operation: 'canvas_size', width: 1200, height: 900 });
  ticks();
  assert.equal(reply.ok, false);
  assert.equal(reply.error, TRANSFORM_OVERTAKEN);
  assert.deepEqual([app.compositor.width, app.compositor.height], [W, H]);
  assert.equal(labels(app).length, stepsBefore);
  app.layerAction('delete');
  assert.equal(firstDifference(whole(app, app.activeLayer().target), original, W), null);

  ticks = taskCounter((n) => {
    if (n !== 1) return;
    app.addLayer('In the window');
    app.activeIndex = 0;
    app.layerAction('delete');
  });
  reply = await call('apply_effect', { effect: 'invert' });
  ticks();
  assert.equal(reply.ok, false);
  assert.equal(reply.error, EFFECT_LAYER_GONE);
  assert.ok(!labels(app).includes(effectLabel(effectById('invert'), false)), 'no step of the effect');
}));

test("an agent's transform or effect that free memory cannot hold is refused with what it needs, nothing changed", () => withSlices(async () => {
  const { app, call } = await paintedPage();
  const original = whole(app, app.activeLayer().target);
  const stepsBefore = labels(app).length;
  const realFree = app.freeMemory;
  app.freeMemory = () => 1 << 20;
  const n = app.layers.length;
  const mib = (bytes) => `${Math.ceil(bytes / (1 << 20))} MiB`;
  const refusal = (what, bytes) => `${what} needs about ${mib(bytes)} more memory and this machine has 1 MiB free; nothing was changed`;
  try {
    for (const [name, args, sentence] of [
      ['transform', { operation: 'rotate_ccw' }, refusal('Rotating the image', n * W * H * 4)],
      ['transform', { operation: 'resize', width: 2048 }, refusal('Resizing the image', n * 2048 * 2200 * 4 + n * W * H * 4)],
      ['apply_effect', { effect: 'gaussian-blur' }, refusal('Applying Gaussian Blur', 3 * W * H * 4)],
    ]) {
      const reply = await call(name, args);
      assert.equal(reply.ok, false, name);
      assert.equal(reply.error, sentence);
    }
  } finally {
    app.freeMemory = realFree;
  }
  assert.deepEqual([app.compositor.width, app.compositor.height], [W, H]);
  assert.equal(labels(app).length, stepsBefore);
  assert.equal(firstDifference(whole(app, app.activeLayer().target), original, W), null);
}));

// Only pixels change here: the layer list, the layer's target and the document's size stay. A
// command that went on would write its result, made from the pixels it started from, over them.
test("a person's Ctrl+Z or stroke on the layer while an agent's effect or transform runs ends it, and the person's change stands", () => withSlices(async () => {
  const { app, call } = await paintedPage();
  const brush = app.toolManager.tools.brush;
  const undoKey = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'z', ctrlKey: true, bubbles: true, cancelable: true }));
  // As the brush tool draws a drag across the layer (the person's pointer itself is kept out).
  const stroke = () => {
    brush.onDown({ x: 300, y: 500 });
    brush.onMove({ x: 700, y: 560 }, {}, true, { x: 300, y: 500 });
    brush.onUp({ x: 700, y: 560 });
  };
  const cases = [
    ['Ctrl+Z', undoKey, 'transform', { operation: 'canvas_size', width: 1200, height: 900 }, TRANSFORM_OVERTAKEN],
    ['a stroke', stroke, 'transform', { operation: 'resize', width: 700, height: 500 }, TRANSFORM_OVERTAKEN],
    ['Ctrl+Z', undoKey, 'apply_effect', { effect: 'invert' }, EFFECT_LAYER_GONE],
    ['a stroke', stroke, 'apply_effect', { effect: 'gaussian-blur', params: { radius: 8 } }, EFFECT_LAYER_GONE],
  ];
  for (const [what, act, command, args, error] of cases) {
    const label = `${what} during ${command} ${JSON.stringify(args)}`;
    const steps = app.history.timeline();
    const layers = [...app.layers];
    let before = null;
    let after = null;
    const ticks = taskCounter((n) => {
      if (n !== 1) return;
      const layer = app.activeLayer();
      before = whole(app, layer.target);
      act();
      after = whole(app, layer.target);
    });
    const reply = await call(command, args);
    ticks();
    assert.ok(after && firstDifference(after, before, W) !== null, `${label}: the person changed the layer's pixels while it ran`);
    assert.equal(reply.error, error, label);
    assert.deepEqual([app.compositor.width, app.compositor.height], [W, H], `${label}: the size stays`);
    assert.deepEqual(app.layers, layers, `${label}: the same layers`);
    assert.equal(firstDifference(whole(app, app.activeLayer().target), after, W), null, `${label}: the person's change stands`);
    const want = what === 'Ctrl+Z'
      ? { entries: steps.entries, cursor: steps.cursor - 1 }
      : { entries: [...steps.entries.slice(0, steps.cursor + 1), 'Brush stroke'], cursor: steps.cursor + 1 };
    assert.deepEqual(app.history.timeline(), want, `${label}: the person's step alone`);
  }
}));

test('each long command tells the host at its first pause that it moves on, however soon it follows another, and then no more often than its clock allows', () => withSlices(async () => {
  await fresh(300, 200);
  await ok('layer', { action: 'add' });
  host.calls.length = 0;
  commandSlice.ms = 0;
  // A clock that stands still: three commands within its throttle, each with several pauses.
  const realNow = Date.now;
  const frozen = realNow();
  Date.now = () => frozen;
  try {
    for (const operation of ['flip_horizontal', 'rotate_cw', 'flip_vertical']) {
      host.calls.length = 0;
      await ok('transform', { operation });
      assert.equal(host.calls.filter((c) => c.command === 'automation_progress').length, 1, operation);
    }
  } finally {
    Date.now = realNow;
  }
}));

// The targets made while fn runs, and whether each was given back (freed, or kept as a spare), or
// "a layer's" for one that a layer of the app holds at the end.
async function targetsMadeBy(app, fn) {
  const { compositor } = app;
  const made = [];
  const original = compositor.makeTarget;
  compositor.makeTarget = function makeTarget(...args) {
    const target = original.apply(this, args);
    const entry = { target, freed: false };
    target.addEventListener('dispose', () => (entry.freed = true));
    made.push(entry);
    return target;
  };
  try {
    await fn();
  } finally {
    compositor.makeTarget = original;
  }
  return made.map(({ target, freed }) => (app.layers.some((l) => l.target === target) ? 'a layer\'s' : freed || compositor._spareTargets.includes(target)));
}

// A transform stopped after some of its layers were replaced turns them back: a rotation through
// its inverse, a resize from its snapshots.
test('an agent\'s transform or effect that fails between its steps leaves every layer as it was and gives back every target it made', () => withSlices(async () => {
  const { app, call } = await paintedPage();
  await ok('layer', { action: 'add' });
  await ok('draw_stroke', { points: [[60, 900], [900, 60]], size: 40, color: '#2040c0' });
  const before = app.layers.map((l) => whole(app, l.target));
  const stepsBefore = labels(app).length;
  const gl = app.compositor.renderer.getContext();
  const finish = gl.finish;
  // The pause that fails: a rotation's first comes after its first layer is replaced; a resize
  // of two layers replaces its first after its two readbacks; an effect's second follows a band.
  for (const [name, args, failing] of [
    ['transform', { operation: 'rotate_cw' }, 1],
    ['transform', { operation: 'resize', width: 700, height: 500 }, 3],
    ['apply_effect', { effect: 'hue-saturation', params: { hue: 90, saturation: 1.5, value: 1.2 } }, 2],
  ]) {
    const what = `${name} ${JSON.stringify(args)}`;
    // The frames' idle work (buffers of a new layer, the screen's cache after a transform turned
    // back) is done first: only the command makes targets.
    while (app.framePending()) await new Promise((resolve) => setTimeout(resolve, 0));
    let pauses = 0;
    gl.finish = function failingFinish() {
      if (++pauses === failing) throw new Error('the GPU failed');
      return finish.call(this);
    };
    let reply;
    const given = await targetsMadeBy(app, async () => {
      try {
        reply = await call(name, args);
      } finally {
        gl.finish = finish;
      }
    });
    assert.equal(reply.ok, false, what);
    assert.ok(reply.error.includes('the GPU failed'), `${what}: ${reply.error}`);
    assert.ok(given.length > 0, `${what} made targets`);
    // A layer turned back holds a target made for that; every other one made is given back.
    assert.deepEqual(given.filter((g) => g !== 'a layer\'s'), given.filter((g) => g !== 'a layer\'s').map(() => true), `${what}: every target it made is given back`);
    assert.deepEqual([app.compositor.width, app.compositor.height], [W, H], what);
    assert.equal(labels(app).length, stepsBefore, `${what}: no step recorded`);
    app.layers.forEach((l, k) => assert.equal(firstDifference(whole(app, l.target), before[k], W), null, `${what}: layer ${k} unchanged`));
  }
  assert.equal(app.toolManager.scripted, false);
}));

test("an agent's merge down, paste or new document that free memory cannot hold is refused with what it needs, nothing changed", async () => {
  const { app } = await fresh(40, 20);
  await ok('layer', { action: 'add' });
  await ok('draw_stroke', { points: [[2, 2], [30, 15]], size: 6, color: '#c02030' });
  await ok('select', { mode: 'rect', x: 0, y: 0, width: 20, height: 10 });
  await ok('clipboard', { action: 'copy' });
  const stepsBefore = labels(app).length;
  const before = app.layers.map((l) => whole(app, l.target));
  const realFree = app.freeMemory;
  app.freeMemory = () => 0;
  const refusal = (what) => `${what} needs about 1 MiB more memory and this machine has 0 MiB free; nothing was changed`;
  try {
    for (const [name, args, sentence] of [
      // Merging the bottom layer's upper neighbour, named by index: the active layer stays too.
      ['layer', { action: 'merge_down', index: 1 }, refusal('Merging the layer down')],
      ['clipboard', { action: 'paste' }, refusal('Pasting')],
      ['new_document', { width: 64, height: 64 }, refusal('Making the image')],
    ]) {
      app.activeIndex = 0;
      const reply = await automationPage().call(name, args);
      assert.equal(reply.ok, false, name);
      assert.equal(reply.error, sentence, name);
      assert.equal(app.activeIndex, 0, `${name}: the active layer stays`);
    }
  } finally {
    app.freeMemory = realFree;
  }
  assert.deepEqual([app.compositor.width, app.compositor.height], [40, 20]);
  assert.equal(labels(app).length, stepsBefore);
  assert.equal(app.layers.length, 2);
  app.layers.forEach((l, i) => assert.equal(firstDifference(whole(app, l.target), before[i], 40), null, `layer ${i}`));
});
