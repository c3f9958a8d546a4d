// Selection geometry: clipping, outlines, point tests, intersections, rectangles, polygons and
// wand regions. Mask work is done by the mask operations of a core ({cropMask, polygonMask,
// intersectMasks, alphaBytes}); the page binds the native core, Node tests a plain one.
import { traceContours, simplifyContours, halveMask } from './raster.js';

export const OUTLINE_TOLERANCE = 1;
export const OUTLINE_MIN_COUNT = 30;
// The most boundary points an outline is traced with. A mask whose boundary is longer (a lasso
// crossing itself thousands of times, a noisy wand region) is outlined from a coarser copy of
// itself, halved until its boundary fits, so that tracing, the outline and drawing it stay
// bounded; the mask itself stays exact.
export const OUTLINE_BUDGET = 200000;

// Rounds to the nearest integer, halves upwards.
const roundHalfUp = (v) => Math.floor(v + 0.5);

export function rectFromPoints(x0, y0, x1, y1) {
  const w = roundHalfUp(Math.abs(x1 - x0));
  const h = roundHalfUp(Math.abs(y1 - y0));
  if (!(w > 0 && h > 0)) return null;
  return { x: roundHalfUp(Math.min(x0, x1)), y: roundHalfUp(Math.min(y0, y1)), w, h, mask: null };
}

export function selectionContains(sel, x, y) {
  if (!sel) return true;
  const rx = x - sel.x;
  const ry = y - sel.y;
  if (rx < 0 || ry < 0 || rx >= sel.w || ry >= sel.h) return false;
  return !sel.mask || sel.mask[ry * sel.w + rx] === 1;
}

// How many outlines were traced (tracing a large mask is the costly part of a new selection).
export const outlineTraces = { count: 0 };

// The box and mask each outline was made for: an outline is kept only by a record it still fits.
const outlineFor = new WeakMap();

function outlineFits(sel) {
  const made = sel.outline && outlineFor.get(sel.outline);
  return !!made && made.x === sel.x && made.y === sel.y && made.w === sel.w && made.h === sel.h && made.mask === sel.mask;
}

// A polyline moved by (dx, dy); an open one stays open.
function shiftedLine(line, dx, dy) {
  const moved = line.map((p) => ({ x: p.x + dx, y: p.y + dy }));
  if (line.open) moved.open = true;
  return moved;
}

// The selection moved by whole pixels (dx, dy), its outline shifted with it instead of traced again.
// `outlineShift` says how, so that an outline already drawn can be drawn shifted: from the
// outline it was made from, by (dx, dy), cut to a box (pixel positions) or not, with the runs
// along the edge that cut it. Whoever draws it takes it off the record.
export function translatedSelection(sel, dx, dy) {
  const moved = { ...sel, x: sel.x + dx, y: sel.y + dy };
  delete moved.outlineShift;
  if (outlineFits(sel)) {
    moved.outline = sel.outline.map((line) => shiftedLine(line, dx, dy));
    outlineFor.set(moved.outline, { x: moved.x, y: moved.y, w: sel.w, h: sel.h, mask: sel.mask });
    moved.outlineShift = { from: sel.outline, dx, dy, cut: null, runs: [] };
  } else {
    delete moved.outline;
  }
  return moved;
}

// The smallest and largest x and y of some points.
function pointBounds(points) {
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const p of points) {
    if (p.x < minX) minX = p.x;
    if (p.x > maxX) maxX = p.x;
    if (p.y < minY) minY = p.y;
    if (p.y > maxY) maxY = p.y;
  }
  return { minX, minY, maxX, maxY };
}

// The box an outline is cut to, [x0, x1] × [y0, y1], and the part of a segment inside it, [t0, t1].
const cutBox = { x0: 0, y0: 0, x1: 0, y1: 0 };
const cutPart = { t0: 0, t1: 1 };

// One bound of the segment's parameter (Liang–Barsky): false once nothing is left inside.
function bound(p, q) {
  if (p === 0) return q >= 0;
  const r = q / p;
  if (p < 0) {
    if (r > cutPart.t1) return false;
    if (r > cutPart.t0) cutPart.t0 = r;
  } else {
    if (r < cutPart.t0) return false;
    if (r < cutPart.t1) cutPart.t1 = r;
  }
  return true;
}

// Whether any of the segment (ax, ay)–(bx, by) lies inside the box; its part in cutPart.
function clipSegment(ax, ay, bx, by) {
  const { x0, y0, x1, y1 } = cutBox;
  const dx = bx - ax;
  const dy = by - ay;
  cutPart.t0 = 0;
  cutPart.t1 = 1;
  return bound(-dx, ax - x0) && bound(dx, x1 - ax) && bound(-dy, ay - y0) && bound(dy, y1 - ay);
}

// The parts inside the box of a polyline moved by (dx, dy): the moved polyline when wholly
// inside, else open pieces. A closed one (its last point joined to its first) that is cut has a
// piece running over its first point as one piece.
function clipPolyline(line, dx, dy, out) {
  const { x0, y0, x1, y1 } = cutBox;
  const n = line.length;
  const { minX, minY, maxX, maxY } = pointBounds(line);
  if (minX + dx > x1 || maxX + dx < x0 || minY + dy > y1 || maxY + dy < y0) return;
  if (minX + dx >= x0 && maxX + dx <= x1 && minY + dy >= y0 && maxY + dy <= y1) {
    out.push(shiftedLine(line, dx, dy));
    return;
  }
  const closed = !line.open;
  const at = (a, b, t) => ({ x: a.x + dx + (b.x - a.x) * t, y: a.y + dy + (b.y - a.y) * t });
  const from = out.length;
  let piece = null;
  let startsAtFirst = false;
  for (let i = 0; i < (closed ? n : n - 1); i++) {
    const a = line[i];
    const b = line[(i + 1) % n];
    if (!clipSegment(a.x + dx, a.y + dy, b.x + dx, b.y + dy)) {
      piece = null;
      continue;
    }
    const { t0, t1 } = cutPart;
    if (!piece || t0 > 0) {
      piece = [at(a, b, t0)];
      piece.open = true;
      out.push(piece);
      if (i === 0 && t0 === 0) startsAtFirst = true;
    }
    piece.push(at(a, b, t1));
    if (t1 < 1) piece = null;
  }
  if (closed && piece && startsAtFirst && out.length - from > 1) {
    const first = out.splice(from, 1)[0];
    for (let k = 1; k < first.length; k++) piece.push(first[k]);
  }
}

// Runs of set pixels along one row or column of a mask, as open segments at `at` (a column x,
// or a row y) in document pixels.
function maskRuns(c, vertical, index, at, out) {
  const { x, y, w, h, mask } = c;
  const n = vertical ? h : w;
  let from = -1;
  for (let i = 0; i <= n; i++) {
    const set = i < n && mask[vertical ? i * w + index : index * w + i] === 1;
    if (set && from < 0) from = i;
    if (!set && from >= 0) {
      const run = vertical
        ? [{ x: at, y: y + from }, { x: at, y: y + i - 1 }]
        : [{ x: x + from, y: at }, { x: x + i - 1, y: at }];
      run.open = true;
      out.push(run);
      from = -1;
    }
  }
}

// The outline of `sel` moved by (dx, dy) and cut to `c`, the part of it inside the document: the
// pieces inside c's box, and where the document's edge cut the mask, the runs of set pixels along
// that edge, as a trace of c's mask would have them. Bounded by the outline and the box's sides.
function clippedOutline(sel, dx, dy, c) {
  Object.assign(cutBox, { x0: c.x, y0: c.y, x1: c.x + c.w - 1, y1: c.y + c.h - 1 });
  const out = [];
  for (const line of sel.outline) clipPolyline(line, dx, dy, out);
  const runs = [];
  const x = sel.x + dx;
  const y = sel.y + dy;
  if (x < c.x) maskRuns(c, true, 0, c.x, runs);
  if (x + sel.w > c.x + c.w) maskRuns(c, true, c.w - 1, cutBox.x1, runs);
  if (y < c.y) maskRuns(c, false, 0, c.y, runs);
  if (y + sel.h > c.y + c.h) maskRuns(c, false, c.h - 1, cutBox.y1, runs);
  for (const run of runs) out.push(run);
  return { outline: out, runs };
}

// The outline polylines of a clipped selection, in document pixels, of at most `budget` points.
// A cell of a mask halved k times stands for the 2^k × 2^k pixels it covers and is drawn at their
// middle.
export function selectionOutline(sel, budget = OUTLINE_BUDGET) {
  const { x, y, w, h, mask } = sel;
  outlineTraces.count++;
  if (!mask) return [[{ x, y }, { x: x + w, y }, { x: x + w, y: y + h }, { x, y: y + h }, { x, y }]];
  let level = { data: mask, width: w, height: h };
  let scale = 1;
  for (;;) {
    const { data, width, height } = level;
    const contours = traceContours({ data, width, height, bounds: { minX: 0, minY: 0, maxX: width - 1, maxY: height - 1 } }, budget);
    if (contours) {
      const ox = x + (scale - 1) / 2;
      const oy = y + (scale - 1) / 2;
      return simplifyContours(contours, OUTLINE_TOLERANCE, OUTLINE_MIN_COUNT)
        .map((c) => c.points.map((p) => ({ x: p.x * scale + ox, y: p.y * scale + oy })));
    }
    level = halveMask(data, width, height);
    scale *= 2;
  }
}

export function createSelectionGeometry(core) {
  function clipSelection(sel, W, H) {
    if (!sel) return null;
    const x0 = Math.max(0, sel.x);
    const y0 = Math.max(0, sel.y);
    const x1 = Math.min(W, sel.x + sel.w);
    const y1 = Math.min(H, sel.y + sel.h);
    if (x1 - x0 <= 0 || y1 - y0 <= 0) return null;
    if (x0 === sel.x && y0 === sel.y && x1 - x0 === sel.w && y1 - y0 === sel.h) return sel;
    const w = x1 - x0;
    const h = y1 - y0;
    const mask = sel.mask ? core.cropMask(sel.mask, sel.w, x0 - sel.x, y0 - sel.y, w, h) : null;
    return { x: x0, y: y0, w, h, mask };
  }

  function normalizeSelection(sel, W, H) {
    const c = clipSelection(sel, W, H);
    if (!c) return null;
    // A record the clip left whole keeps an outline made for its box and mask (a moved selection's).
    if (c !== sel || !outlineFits(sel)) {
      delete c.outlineShift;
      c.outline = selectionOutline(c);
      outlineFor.set(c.outline, { x: c.x, y: c.y, w: c.w, h: c.h, mask: c.mask });
    }
    c.source = sel.source ?? null;
    return c;
  }

  // The selection moved by whole pixels and cut to the document: the outline it had, shifted and
  // cut at the edge, rather than the clipped mask traced again.
  function movedSelection(sel, dx, dy, W, H) {
    const box = { ...sel, x: sel.x + dx, y: sel.y + dy };
    const c = clipSelection(box, W, H);
    // Left whole, moved off the document or a plain box (four corners): its outline only shifts,
    // or setSelection makes it as before.
    if (!c || c === box || !c.mask || !outlineFits(sel)) return translatedSelection(sel, dx, dy);
    const { outline, runs } = clippedOutline(sel, dx, dy, c);
    c.outline = outline;
    outlineFor.set(c.outline, { x: c.x, y: c.y, w: c.w, h: c.h, mask: c.mask });
    c.outlineShift = { from: sel.outline, dx, dy, cut: { x: c.x, y: c.y, w: c.w, h: c.h }, runs };
    c.source = sel.source ?? null;
    return c;
  }

  function selectionAlphaBytes(sel) {
    return core.alphaBytes(sel);
  }

  function intersectSelections(a, b) {
    const x0 = Math.max(a.x, b.x);
    const y0 = Math.max(a.y, b.y);
    const x1 = Math.min(a.x + a.w, b.x + b.w);
    const y1 = Math.min(a.y + a.h, b.y + b.h);
    if (x1 - x0 <= 0 || y1 - y0 <= 0) return null;
    const mask = core.intersectMasks(a, b, x0, y0, x1 - x0, y1 - y0);
    if (!mask) return null;
    return { x: x0, y: y0, w: x1 - x0, h: y1 - y0, mask };
  }

  function polygonSelection(points) {
    if (!points || points.length < 3) return null;
    const { minX, minY, maxX, maxY } = pointBounds(points);
    const x = Math.floor(minX);
    const y = Math.floor(minY);
    const w = Math.ceil(maxX) - x;
    const h = Math.ceil(maxY) - y;
    if (!(w > 0 && h > 0)) return null;
    return { x, y, w, h, mask: core.polygonMask(points, x, y, w, h) };
  }

  function wandRegion(fill, bounds) {
    const w = bounds.maxX - bounds.minX + 1;
    const h = bounds.maxY - bounds.minY + 1;
    if (!(w > 0 && h > 0)) return null;
    // Cut here, row by row: the map is already in the page, and a map its bounds fill whole is
    // the mask as it is.
    const { data, width: W, height: H } = fill;
    if (w === W && h === H) return { x: 0, y: 0, w, h, mask: data };
    const mask = new Uint8Array(w * h);
    for (let r = 0; r < h; r++) {
      const from = (bounds.minY + r) * W + bounds.minX;
      mask.set(data.subarray(from, from + w), r * w);
    }
    return { x: bounds.minX, y: bounds.minY, w, h, mask };
  }

  return {
    clipSelection, normalizeSelection, movedSelection, selectionAlphaBytes, intersectSelections, polygonSelection, wandRegion,
  };
}
