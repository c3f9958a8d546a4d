import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createSelectionGeometry, rectFromPoints, selectionContains, selectionOutline } from '../../../src/selection/geometry.js';
import { outlinePaths, strokeAnts, badgeText, antsWidth } from '../../../src/selection/ants.js';

// The crop of the native core, in plain JavaScript; the others are not reached here.
const calls = [];
const core = {
  cropMask(mask, sw, x, y, w, h) {
    calls.push(['crop', sw, x, y, w, h]);
    const out = new Uint8Array(w * h);
    for (let r = 0; r < h; r++) out.set(mask.subarray((y + r) * sw + x, (y + r) * sw + x + w), r * w);
    return out;
  },
};
const { clipSelection, normalizeSelection, wandRegion } = createSelectionGeometry(core);

test('rectFromPoints rounds the corner and the distances, halves upwards', () => {
  const cases = [
    [[10.4, 20.6, 30.5, 40.4], { x: 10, y: 21, w: 20, h: 20, mask: null }],
    [[30.5, 40.4, 10.4, 20.6], { x: 10, y: 21, w: 20, h: 20, mask: null }],
    [[0.5, 0.5, 2, 3], { x: 1, y: 1, w: 2, h: 3, mask: null }], // w = round(1.5) = 2, not 2 - 1
    [[-2.5, -1.5, 0, 1], { x: -2, y: -1, w: 3, h: 3, mask: null }],
    [[5, 5, 5.4, 9], null],
    [[5, 5, 9, 5], null],
  ];
  for (const [args, want] of cases) assert.deepEqual(rectFromPoints(...args), want, args.join(', '));
});

test('clipSelection keeps a record inside as it is and crops a mask cut at the document edge', () => {
  const inside = { x: 1, y: 1, w: 2, h: 2, mask: null };
  assert.equal(clipSelection(inside, 10, 10), inside);
  assert.equal(clipSelection(null, 10, 10), null);
  assert.equal(clipSelection({ x: 10, y: 0, w: 3, h: 3, mask: null }, 10, 10), null);
  assert.equal(clipSelection({ x: -3, y: 0, w: 3, h: 3, mask: null }, 10, 10), null);
  assert.deepEqual(clipSelection({ x: -1, y: 8, w: 4, h: 4, mask: null }, 10, 10), { x: 0, y: 8, w: 3, h: 2, mask: null });

  // 4 × 3 mask at (-2, 8) on a 10 × 10 document: the first two columns and last row go.
  const mask = new Uint8Array([1, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1]);
  calls.length = 0;
  const c = clipSelection({ x: -2, y: 8, w: 4, h: 3, mask }, 10, 10);
  assert.deepEqual(calls, [['crop', 4, 2, 0, 2, 2]]);
  assert.deepEqual(c, { x: 0, y: 8, w: 2, h: 2, mask: new Uint8Array([1, 1, 0, 1]) });
});

test('normalizeSelection completes outline and source; the point test honours the mask', () => {
  const sel = normalizeSelection({ x: 2, y: 3, w: 4, h: 5, mask: null, source: 'rect' }, 100, 100);
  assert.deepEqual(sel.outline, [[{ x: 2, y: 3 }, { x: 6, y: 3 }, { x: 6, y: 8 }, { x: 2, y: 8 }, { x: 2, y: 3 }]]);
  assert.equal(sel.source, 'rect');
  assert.equal(normalizeSelection({ x: 0, y: 0, w: 1, h: 1 }, 5, 5).source, null);

  const masked = { x: 10, y: 20, w: 2, h: 2, mask: new Uint8Array([1, 0, 0, 1]) };
  assert.deepEqual(selectionOutline(masked), [[{ x: 10, y: 20 }, { x: 11, y: 21 }, { x: 10, y: 20 }]]);
  const table = [[10, 20, true], [11, 20, false], [11, 21, true], [9, 20, false], [12, 21, false], [10, 22, false]];
  for (const [x, y, want] of table) assert.equal(selectionContains(masked, x, y), want, `${x}, ${y}`);
  assert.equal(selectionContains(null, -5, -5), true);
  assert.deepEqual(selectionOutline({ x: 0, y: 0, w: 3, h: 3, mask: new Uint8Array([1, 0, 1, 0, 0, 0, 1, 0, 1]) }), []);
});

test('wandRegion cuts the fill map down to its bounds', () => {
  const fill = { data: new Uint8Array([0, 0, 0, 0, 1, 1, 0, 1, 0]), width: 3, height: 3 };
  assert.deepEqual(wandRegion(fill, { minX: 1, minY: 1, maxX: 2, maxY: 2 }),
    { x: 1, y: 1, w: 2, h: 2, mask: new Uint8Array([1, 1, 1, 0]) });
  assert.equal(wandRegion(fill, { minX: 4, minY: 4, maxX: -1, maxY: -1 }), null);
});

// A 2D context that records what the ants do.
function recorder() {
  const log = [];
  const ctx = {
    lineWidth: 1, strokeStyle: '', lineDashOffset: 0, dash: [],
    save: () => log.push(['save']),
    restore: () => log.push(['restore']),
    translate: (x, y) => log.push(['translate', x, y]),
    setLineDash(d) {
      this.dash = d;
    },
    stroke(path) {
      log.push(['stroke', path.id, this.strokeStyle, this.lineWidth, [...this.dash]]);
    },
  };
  return { ctx, log };
}
let nextId = 0;
const makePath = () => {
  const p = { id: ++nextId, ops: [] };
  p.moveTo = (x, y) => p.ops.push(['M', x, y]);
  p.lineTo = (x, y) => p.ops.push(['L', x, y]);
  p.closePath = () => p.ops.push(['Z']);
  return p;
};

test('the ants: one closed path per polyline, two strokes each, width and dash by zoom', () => {
  nextId = 0;
  const paths = outlinePaths([[{ x: 0, y: 0 }, { x: 4, y: 0 }, { x: 4, y: 4 }], [{ x: 9, y: 9 }], [{ x: 1, y: 1 }, { x: 2, y: 2 }]], makePath);
  assert.deepEqual(paths.map((p) => p.ops), [
    [['M', 0, 0], ['L', 4, 0], ['L', 4, 4], ['Z']],
    [['M', 1, 1], ['L', 2, 2], ['Z']],
  ]);
  for (const [zoom, width] of [[0.5, 3], [1, 1.5], [2, 0.75], [8, 0.75]]) {
    const { ctx, log } = recorder();
    strokeAnts(ctx, paths, zoom, { x: 0, y: 0 });
    assert.equal(antsWidth(zoom), width);
    assert.deepEqual(log, [
      ['save'],
      ['stroke', 1, 'rgba(0,0,0,0.55)', width, []],
      ['stroke', 1, 'rgba(255,255,255,0.95)', width, [6 / zoom, 4 / zoom]],
      ['stroke', 2, 'rgba(0,0,0,0.55)', width, []],
      ['stroke', 2, 'rgba(255,255,255,0.95)', width, [6 / zoom, 4 / zoom]],
      ['restore'],
    ], `zoom ${zoom}`);
  }
  const { ctx, log } = recorder();
  strokeAnts(ctx, paths, 1, { x: 5, y: -3 });
  assert.deepEqual(log[1], ['translate', 5, -3]);
  const none = recorder();
  strokeAnts(none.ctx, [], 1, null);
  assert.deepEqual(none.log, []);
});

test('the badge names the source and the size without blanks', () => {
  const cases = [[null, 'No selection'], [{ source: 'rect', w: 20, h: 20 }, 'Rect 20×20'],
    [{ source: 'lasso', w: 3, h: 7 }, 'Lasso 3×7'], [{ source: 'wand', w: 1, h: 1 }, 'Wand 1×1'],
    [{ source: null, w: 5, h: 6 }, 'Selection 5×6']];
  for (const [sel, want] of cases) assert.equal(badgeText(sel), want);
});
