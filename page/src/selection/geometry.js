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

// The selection moved by whole pixels (dx, dy), its outline shifted with it instead of traced again.
export function translatedSelection(sel, dx, dy) {
  const moved = { ...sel, x: sel.x + dx, y: sel.y + dy };
  if (outlineFits(sel)) {
    moved.outline = sel.outline.map((line) => line.map((p) => ({ x: p.x + dx, y: p.y + dy })));
    outlineFor.set(moved.outline, { x: moved.x, y: moved.y, w: sel.w, h: sel.h, mask: sel.mask });
  } else {
    delete moved.outline;
  }
  return moved;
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
      c.outline = selectionOutline(c);
      outlineFor.set(c.outline, { x: c.x, y: c.y, w: c.w, h: c.h, mask: c.mask });
    }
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
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    for (const p of points) {
      if (p.x < minX) minX = p.x;
      if (p.y < minY) minY = p.y;
      if (p.x > maxX) maxX = p.x;
      if (p.y > maxY) maxY = p.y;
    }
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
    clipSelection, normalizeSelection, selectionAlphaBytes, intersectSelections, polygonSelection, wandRegion,
  };
}
