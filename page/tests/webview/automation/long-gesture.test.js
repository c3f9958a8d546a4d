import { test, assert } from '../../harness.js';
import { gestureOfJob, runGesture, simulateGesture } from '../../../src/automation/gesture.js';
import { fresh, labels } from './fixture.js';
import { polygonSelection } from '../../../src/selection/selection.js';

const RED = [255, 0, 0, 255];
const WHITE = [255, 255, 255, 255];

// Points all over a 300 × 200 document, the same every run; the first three far apart.
function scattered(n) {
  const points = [{ x: 20, y: 20 }, { x: 150, y: 30 }, { x: 250, y: 150 }];
  let seed = 7;
  const next = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
  while (points.length < n) points.push({ x: next() * 300, y: next() * 200 });
  return points;
}

const whole = (app, target) => Array.from(app.compositor.readRegionStraight(target, 0, 0, 300, 200));
const at = (app, target, p) => Array.from(app.compositor.readRegionStraight(target, Math.round(p.x), Math.round(p.y), 1, 1));

async function redBrush() {
  const page = await fresh(300, 200);
  page.app.setColor({ r: 1, g: 0, b: 0, a: 1 });
  page.app.state.size = 9;
  page.app.state.hardness = 1;
  return page;
}

test('a long gesture gives the thread back between slices, its preview follows the slices shown, and it paints what one go paints', async () => {
  const { app, hooks } = await redBrush();
  const points = scattered(300);
  simulateGesture(app, hooks, 'brush', points);
  const inOneGo = whole(app, app.layers[0].target);
  app.history.undo();
  assert.deepEqual(at(app, app.layers[0].target, points[2]), WHITE);

  // Tasks queued meanwhile run between the slices, not after the gesture.
  let ticks = 0;
  let running = true;
  const tick = () => {
    if (!running) return;
    ticks++;
    setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  const seen = [];
  const result = await runGesture(app, hooks, 'brush', points, {
    sliceMs: 0,
    showMs: 0,
    progress: () => seen.push(at(app, app.layers[0].previewTarget, points[2])),
  });
  running = false;
  assert.deepEqual(result, { used: 300, interrupted: false });
  assert.ok(ticks >= 10, `other tasks ran ${ticks} times during the gesture`);
  // The preview shows the moves of the slices before a shown pause, during the gesture.
  assert.deepEqual(seen.slice(0, 2), [WHITE, WHITE]);
  assert.ok(seen.some((p) => p.join() === RED.join()), 'the preview showed the stroke before its end');
  assert.deepEqual(whole(app, app.layers[0].target), inOneGo, 'batched moves paint the same pixels');
  assert.deepEqual(labels(app), ['Brush stroke']);
});

test("the person's pointer stays out of an agent's gesture; a tool changed in the window ends it, and the command says so", async () => {
  const { app, hooks } = await redBrush();
  const overlay = document.getElementById('overlay-canvas');
  const R = overlay.getBoundingClientRect();
  const pointer = (type, target) => target.dispatchEvent(new PointerEvent(type, {
    bubbles: true, button: 0, pointerId: 1, clientX: R.left + 5, clientY: R.top + 5,
  }));
  let pauses = 0;
  const points = scattered(200);
  const done = await runGesture(app, hooks, 'brush', points, {
    sliceMs: 0,
    progress: () => {
      if (++pauses !== 2) return;
      pointer('pointerdown', overlay);
      pointer('pointermove', overlay);
      pointer('pointerup', window);
      pointer('pointercancel', overlay);
    },
  });
  assert.deepEqual(done, { used: 200, interrupted: false });
  assert.deepEqual(labels(app), ['Brush stroke'], 'one stroke, the agent\'s, whole');
  assert.deepEqual(at(app, app.layers[0].target, points[199]), RED);
  assert.equal(app.toolManager.pointerDown, false);

  const job = { shouldStop: () => false, started: Date.now(), progress: () => hooks.selectTool('eraser') };
  let error = null;
  try {
    await gestureOfJob(app, hooks, job, 'draw_stroke', 'brush', points, { sliceMs: 0 });
  } catch (err) {
    error = err.message;
  }
  assert.equal(error, 'draw_stroke was interrupted in the window after 1 of 200 points (the tool was changed or its ' +
    'layer removed there), so the gesture was abandoned');
  assert.deepEqual(labels(app), ['Brush stroke']);
  assert.equal(app.layers[0].previewTexture, null, 'no preview left behind');
});

// A block under a lasso, for the move tool to lift.
async function blockInLasso() {
  const page = await fresh(300, 200);
  page.app.brushEngine.fillRect(page.app.activeLayer(), 40, 40, 120, 80, { r: 0.2, g: 0.6, b: 0.3, a: 1 });
  page.app.setSelection({ ...polygonSelection([{ x: 30, y: 30 }, { x: 170, y: 45 }, { x: 120, y: 150 }, { x: 50, y: 120 }]), source: 'lasso' });
  return page;
}

test("an agent's move inside a selection asks frames for its preview and ants only when the gesture shows one, and drops what one go drops", async () => {
  const points = Array.from({ length: 120 }, (_, i) => ({ x: 100 + i * 0.6, y: 80 + 12 * Math.sin(i / 15) }));
  const one = await blockInLasso();
  simulateGesture(one.app, one.hooks, 'move', points);
  const inOneGo = whole(one.app, one.app.layers[0].target);
  assert.deepEqual(labels(one.app), ['Move selection']);

  for (const showMs of [Infinity, 0]) {
    const { app, hooks } = await blockInLasso();
    const tm = app.toolManager;
    const { workAtFrame, requestAnts } = tm;
    const asked = { preview: 0, ants: 0 };
    tm.workAtFrame = function (tool) {
      asked.preview++;
      return workAtFrame.call(this, tool);
    };
    tm.requestAnts = function () {
      asked.ants++;
      return requestAnts.call(this);
    };
    let during = null;
    try {
      const result = await runGesture(app, hooks, 'move', points, { sliceMs: 0, showMs, progress: () => (during = { ...asked }) });
      assert.deepEqual(result, { used: points.length, interrupted: false });
    } finally {
      delete tm.workAtFrame;
      delete tm.requestAnts;
    }
    if (showMs === Infinity) assert.deepEqual(during, { preview: 0, ants: 0 }, 'nothing asked of frames no gesture showed');
    else assert.ok(during.preview > 0 && during.ants > 0, `the preview follows the frames shown: ${JSON.stringify(during)}`);
    assert.deepEqual(whole(app, app.layers[0].target), inOneGo, `showMs ${showMs}: the drop is the one-go drop`);
    assert.deepEqual(labels(app), ['Move selection']);
  }
});
