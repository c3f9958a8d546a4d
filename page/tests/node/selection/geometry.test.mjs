import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createSelectionGeometry, rectFromPoints, selectionContains, selectionOutline, OUTLINE_BUDGET } from '../../../src/selection/geometry.js';
import { outlinePath, strokeAnts, badgeText, antsWidth } from '../../../src/selection/ants.js';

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
const { clipSelection, normalizeSelection, movedSelection, wandRegion } = createSelectionGeometry(core);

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

test('the ants: one path of a closed subpath per polyline, stroked twice, width and dash by zoom', () => {
  nextId = 0;
  const path = outlinePath([[{ x: 0, y: 0 }, { x: 4, y: 0 }, { x: 4, y: 4 }], [{ x: 9, y: 9 }], [{ x: 1, y: 1 }, { x: 2, y: 2 }]], makePath);
  assert.deepEqual(path.ops, [['M', 0, 0], ['L', 4, 0], ['L', 4, 4], ['Z'], ['M', 1, 1], ['L', 2, 2], ['Z']]);
  assert.equal(outlinePath([[{ x: 9, y: 9 }]], makePath), null, 'nothing to draw');
  const cut = Object.assign([{ x: 3, y: 0 }, { x: 3, y: 5 }], { open: true });
  assert.deepEqual(outlinePath([cut, [{ x: 1, y: 1 }, { x: 2, y: 2 }]], makePath).ops,
    [['M', 3, 0], ['L', 3, 5], ['M', 1, 1], ['L', 2, 2], ['Z']], 'a piece cut at the edge stays open');
  for (const [zoom, width] of [[0.5, 3], [1, 1.5], [2, 0.75], [8, 0.75]]) {
    const { ctx, log } = recorder();
    strokeAnts(ctx, path, zoom, { x: 0, y: 0 });
    assert.equal(antsWidth(zoom), width);
    assert.deepEqual(log, [
      ['save'],
      ['stroke', 1, 'rgba(0,0,0,0.55)', width, []],
      ['stroke', 1, 'rgba(255,255,255,0.95)', width, [6 / zoom, 4 / zoom]],
      ['restore'],
    ], `zoom ${zoom}`);
  }
  const { ctx, log } = recorder();
  strokeAnts(ctx, path, 1, { x: 5, y: -3 });
  assert.deepEqual(log[1], ['translate', 5, -3]);
  const none = recorder();
  strokeAnts(none.ctx, null, 1, null);
  assert.deepEqual(none.log, []);
});

// Points of an outline, all polylines.
const pointCount = (outline) => outline.reduce((n, line) => n + line.length, 0);

test('an outline stays within its budget of points: an intricate mask is outlined from a halved copy', () => {
  // Pairs of pixels a pixel apart: every pair is an outline of its own (3 points), 3 · 128 · 64 in all.
  const w = 512;
  const h = 256;
  const pairs = new Uint8Array(w * h);
  for (let r = 0; r < h; r += 2) for (let c = 0; c < w; c += 4) pairs[r * w + c] = pairs[r * w + c + 1] = 1;
  const sel = { x: 7, y: 5, w, h, mask: pairs };
  const full = selectionOutline(sel, Infinity);
  assert.equal(full.length, 128 * 128);
  assert.equal(pointCount(full), 3 * 128 * 128);
  assert.deepEqual(selectionOutline(sel, pointCount(full)), full, 'a budget it fits changes nothing');
  for (const budget of [pointCount(full) - 1, 1000, 40]) {
    const outline = selectionOutline(sel, budget);
    assert.ok(outline.length > 0 && pointCount(outline) <= budget, `budget ${budget}: ${pointCount(outline)} points`);
    // Halved cells are drawn at the middle of the pixels they stand for, inside the selection's box.
    for (const line of outline) {
      for (const p of line) assert.ok(p.x >= 7 && p.x < 7 + w && p.y >= 5 && p.y < 5 + h, `${p.x}, ${p.y}`);
    }
  }
  // Halved once, each column of pairs becomes a bar one cell wide: 128 bars of 128 cells.
  const once = selectionOutline(sel, pointCount(full) - 1);
  assert.equal(once.length, 128);
  assert.equal(pointCount(once), 128 * 3, "each simplified to its ends and far end");
  assert.deepEqual(once[0][0], { x: 7.5, y: 5.5 });
  // A large selection with a boundary at every pixel.
  const W = 2048;
  const checker = new Uint8Array(W * W);
  for (let r = 0; r < W; r++) for (let c = r & 1; c < W; c += 2) checker[r * W + c] = 1;
  const big = selectionOutline({ x: 0, y: 0, w: W, h: W, mask: checker });
  assert.ok(pointCount(big) <= OUTLINE_BUDGET, `${pointCount(big)} points`);
});

test('the badge names the source and the size without blanks', () => {
  const cases = [[null, 'No selection'], [{ source: 'rect', w: 20, h: 20 }, 'Rect 20×20'],
    [{ source: 'lasso', w: 3, h: 7 }, 'Lasso 3×7'], [{ source: 'wand', w: 1, h: 1 }, 'Wand 1×1'], [{ source: 'ellipse', w: 4, h: 2 }, 'Ellipse 4×2'],
    [{ source: null, w: 5, h: 6 }, 'Selection 5×6']];
  for (const [sel, want] of cases) assert.equal(badgeText(sel), want);
});

// Points every half pixel along an outline's segments, a closed polyline's closing one included.
function outlineSamples(outline) {
  const out = [];
  for (const line of outline) {
    const n = line.length;
    for (let i = 0; i < (line.open ? n - 1 : n); i++) {
      const a = line[i];
      const b = line[(i + 1) % n];
      const steps = Math.max(1, Math.ceil(2 * Math.hypot(b.x - a.x, b.y - a.y)));
      for (let k = 0; k <= steps; k++) out.push({ x: a.x + ((b.x - a.x) * k) / steps, y: a.y + ((b.y - a.y) * k) / steps });
    }
    if (n === 1) out.push(line[0]);
  }
  return out;
}

// The farthest any sample of `a` lies from the nearest sample of `b`.
function farthest(a, b) {
  const grid = new Map();
  const key = (x, y) => `${Math.floor(x)},${Math.floor(y)}`;
  for (const p of b) {
    const k = key(p.x, p.y);
    if (!grid.has(k)) grid.set(k, []);
    grid.get(k).push(p);
  }
  let worst = 0;
  for (const p of a) {
    let best = Infinity;
    for (let r = 0; r <= 8 && best > r - 1; r++) {
      for (let gx = Math.floor(p.x) - r; gx <= Math.floor(p.x) + r; gx++) {
        for (let gy = Math.floor(p.y) - r; gy <= Math.floor(p.y) + r; gy++) {
          for (const q of grid.get(`${gx},${gy}`) ?? []) best = Math.min(best, Math.hypot(p.x - q.x, p.y - q.y));
        }
      }
    }
    worst = Math.max(worst, best);
  }
  return worst;
}

test('a selection moved across the document edge keeps its outline, cut there, as a trace would draw it', () => {
  // A ring with a hole, a bar and a dot, 60 × 50, at (20, 15) on a 100 × 80 document.
  const w = 60;
  const h = 50;
  const mask = new Uint8Array(w * h);
  for (let r = 0; r < h; r++) {
    for (let c = 0; c < w; c++) {
      const d = Math.hypot(c - 22, r - 24);
      if ((d < 20 && d > 8) || (c >= 46 && c < 56 && r >= 5 && r < 45) || (c === 58 && r === 2)) mask[r * w + c] = 1;
    }
  }
  const sel = normalizeSelection({ x: 20, y: 15, w, h, mask, source: 'lasso' }, 100, 80);
  const moves = [[-30, 0], [-45, 3], [35, -2], [50, 5], [0, -25], [4, 40], [-32, -28], [38, 36], [5, 7]];
  for (const [dx, dy] of moves) {
    const moved = movedSelection(sel, dx, dy, 100, 80);
    const traced = normalizeSelection({ ...sel, x: sel.x + dx, y: sel.y + dy, outline: undefined }, 100, 80);
    assert.deepEqual([moved.x, moved.y, moved.w, moved.h, moved.source], [traced.x, traced.y, traced.w, traced.h, 'lasso'], `${dx}, ${dy}`);
    assert.deepEqual(moved.mask, traced.mask, `${dx}, ${dy}: the mask cut as the clip cuts it`);
    const kept = normalizeSelection(moved, 100, 80);
    assert.equal(kept.outline, moved.outline, `${dx}, ${dy}: setSelection keeps the outline made here`);
    const mine = outlineSamples(moved.outline);
    const theirs = outlineSamples(traced.outline);
    for (const p of mine) assert.ok(p.x >= moved.x && p.x < moved.x + moved.w && p.y >= moved.y && p.y < moved.y + moved.h, `${dx}, ${dy}: ${p.x}, ${p.y} inside`);
    assert.ok(farthest(mine, theirs) <= 2, `${dx}, ${dy}: every drawn point near the traced outline (${farthest(mine, theirs)})`);
    assert.ok(farthest(theirs, mine) <= 2, `${dx}, ${dy}: every traced point drawn (${farthest(theirs, mine)})`);
    // Moved again, cut pieces and edge runs stay open and are cut again.
    const again = movedSelection(moved, -dx >> 1, -dy >> 1, 100, 80);
    const twice = normalizeSelection({ ...moved, x: moved.x + (-dx >> 1), y: moved.y + (-dy >> 1), outline: undefined }, 100, 80);
    assert.ok(farthest(outlineSamples(again.outline), outlineSamples(twice.outline)) <= 2.5, `${dx}, ${dy}: moved back`);
    assert.ok(farthest(outlineSamples(twice.outline), outlineSamples(again.outline)) <= 2.5, `${dx}, ${dy}: moved back, all drawn`);
  }
  assert.equal(movedSelection(sel, 200, 0, 100, 80).x, 220, 'off the document: left to setSelection, which drops it');
  assert.equal(normalizeSelection(movedSelection(sel, 200, 0, 100, 80), 100, 80), null);
});
