import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  constrainPoint, shapeBox, lineRelease, colorBytes, pickedColor, layerMoveMatrix,
} from '../../../src/tools/geometry.js';

test('Shift constrains a shape to a square keeping each sign; a zero component counts as positive', () => {
  const s = { x: 10, y: 10 };
  const cases = [
    [{ x: 30, y: 15 }, true, { x: 30, y: 30 }],
    [{ x: -10, y: 15 }, true, { x: -10, y: 30 }],
    [{ x: 10, y: 4 }, true, { x: 16, y: 4 }],
    [{ x: 30, y: 15 }, false, { x: 30, y: 15 }],
  ];
  for (const [p, shift, want] of cases) assert.deepEqual(constrainPoint(s, p, shift), want);
  assert.deepEqual(shapeBox(s, constrainPoint(s, { x: 30, y: 15 }, true)), { x: 10, y: 10, w: 20, h: 20 });
  assert.deepEqual(shapeBox(s, { x: 4.5, y: 2 }), { x: 4.5, y: 2, w: 5.5, h: 8 });
});

test('line release: first drag of 3 px is a tap, 3.5 px commits a straight line', () => {
  const t = { x: 0, y: 0 };
  const tap = lineRelease([], null, t, { x: 3, y: 0 }, 1000);
  assert.equal(tap.action, 'tap');
  assert.deepEqual(tap.points, [t]);
  assert.deepEqual(tap.lastTap, { p: { x: 3, y: 0 }, t: 1000 });
  const drag = lineRelease([], null, t, { x: 3.5, y: 0 }, 1000);
  assert.equal(drag.action, 'commit');
  assert.deepEqual(drag.points, [t, { x: 3.5, y: 0 }]);
});

test('line release with pending points: near-last and double taps commit, others append', () => {
  const pts = [{ x: 0, y: 0 }, { x: 50, y: 0 }];
  const lastTap = { p: { x: 50, y: 0 }, t: 1000 };
  const cases = [
    // [release point, now, lastTap, expected action]
    [{ x: 54.9, y: 0 }, 5000, lastTap, 'commit'], // under 5 px from the last point
    [{ x: 55, y: 0 }, 5000, lastTap, 'append'],
    [{ x: 55.5, y: 0 }, 1399, lastTap, 'commit'], // double tap: < 400 ms and < 6 px
    [{ x: 55.5, y: 0 }, 1400, lastTap, 'append'],
    [{ x: 56, y: 0 }, 1100, lastTap, 'append'],
    [{ x: 80, y: 0 }, 1100, null, 'append'],
  ];
  for (const [p, now, lt, want] of cases) {
    const r = lineRelease(pts, lt, p, p, now);
    assert.equal(r.action, want, `release at ${p.x} after ${now - 1000} ms`);
    if (want === 'append') {
      assert.deepEqual(r.points, [...pts, p]);
      assert.deepEqual(r.lastTap, { p, t: now });
      assert.equal(pts.length, 2, 'pending list is not modified in place');
    } else {
      assert.equal(r.points, pts);
      assert.equal(r.lastTap, null);
    }
  }
});

test('two taps at one spot commit a single point (which draws nothing)', () => {
  const first = lineRelease([], null, { x: 5, y: 5 }, { x: 5, y: 5 }, 0);
  const second = lineRelease(first.points, first.lastTap, { x: 5, y: 5 }, { x: 5, y: 5 }, 100);
  assert.equal(second.action, 'commit');
  assert.equal(second.points.length, 1);
});

test('fill colour bytes round each channel; eyedropper un-premultiplies and skips alpha 0', () => {
  assert.deepEqual(colorBytes({ r: 0.227, g: 0.627, b: 1, a: 1 }), [58, 160, 255, 255]);
  assert.deepEqual(colorBytes({ r: 0.5, g: 0, b: 1, a: 0.5 }), [128, 0, 255, 128]);
  assert.equal(pickedColor(10, 10, 10, 0), null);
  assert.deepEqual(pickedColor(128, 0, 0, 128), { r: 1, g: 0, b: 0, a: 128 / 255 });
  assert.equal(pickedColor(200, 0, 0, 100).r, 1, 'a channel above alpha clamps to 1');
});

test('layer move matrix shifts u by -dx/W and v by +dy/H', () => {
  assert.deepEqual(layerMoveMatrix(10, -4, 100, 50), [1, 0, -0.1, 0, 1, -0.08, 0, 0, 1]);
});
