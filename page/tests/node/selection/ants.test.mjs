import { test } from 'node:test';
import assert from 'node:assert/strict';
import { antsExtent, ANTS_BITMAP_MAX_SIDE, ANTS_BITMAP_LAYER_AREAS } from '../../../src/selection/ants.js';

// At zoom 1 the margin is a line width (1.5) and a pixel: the extent starts 3 px before the box
// (whole pixels) and ends 3 px after it.
test('the bitmap extent of an outline: its box on the canvas with a margin, refused past the limits', () => {
  const layer = 1000 * 1000;
  const side = ANTS_BITMAP_MAX_SIDE - 6;
  const cases = [
    ['at zoom 1', { x: 10, y: 20, w: 100, h: 50 }, { a: 1, d: 1, e: 0, f: 0 }, 1, { x: 7, y: 17, w: 106, h: 56 }],
    ['scaled and placed', { x: 10, y: 20, w: 100, h: 50 }, { a: 2, d: 2, e: -5.5, f: 3 }, 2, { x: 12, y: 40, w: 205, h: 106 }],
    ['a side at the limit', { x: 0, y: 0, w: side, h: 10 }, { a: 1, d: 1, e: 0, f: 0 }, 1, { x: -3, y: -3, w: ANTS_BITMAP_MAX_SIDE, h: 16 }],
    ['a side past it', { x: 0, y: 0, w: side + 1, h: 10 }, { a: 1, d: 1, e: 0, f: 0 }, 1, null],
    ['a tall side past it', { x: 0, y: 0, w: 10, h: side + 1 }, { a: 1, d: 1, e: 0, f: 0 }, 1, null],
    ['the area at the limit', { x: 0, y: 0, w: 1994, h: 1994 }, { a: 1, d: 1, e: 0, f: 0 }, 1, { x: -3, y: -3, w: 2000, h: 2000 }],
    ['the area past it', { x: 0, y: 0, w: 1995, h: 1994 }, { a: 1, d: 1, e: 0, f: 0 }, 1, null],
  ];
  assert.equal(ANTS_BITMAP_LAYER_AREAS * layer, 2000 * 2000);
  for (const [name, box, t, zoom, want] of cases) {
    assert.deepEqual(antsExtent(box, t, zoom, layer, { x: 0, y: 0, w: 0, h: 0 }), want, name);
  }
});
