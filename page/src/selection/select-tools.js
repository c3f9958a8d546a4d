// The three selection tools: rectangle (S), lasso (K) and magic wand (W).
import { floodFill, clearFill } from './raster.js';
import { constrainPoint, documentPixel } from '../tools/geometry.js';
import { rectFromPoints, polygonSelection, intersectSelections, wandRegion } from './selection.js';

export const WAND_SAMPLED_ALL = 'Active layer is empty here — sampled all layers instead';
export const WAND_NOTHING_INSIDE = 'No matching pixels inside the selection area';
export const WAND_CONSTRAINED = 'Wand constrained to the selected area';

const LASSO_MIN_STEP = 2;
const NO_DASH = [];

export class RectSelectTool {
  constructor(app, manager) {
    this.app = app;
    this.manager = manager;
    this.start = null;
  }

  // Shift makes a square of the larger side, extending in the drag's direction.
  select(p, e) {
    const s = this.start;
    const end = constrainPoint(s, p, !!e?.shiftKey);
    const r = rectFromPoints(s.x, s.y, end.x, end.y);
    this.app.setSelection(r ? { ...r, source: 'rect' } : null);
  }

  onDown(p) {
    this.start = { x: p.x, y: p.y };
  }

  onMove(p, e, pressed) {
    if (pressed && this.start) this.select(p, e);
  }

  onUp(p, e) {
    if (!this.start) return;
    this.select(p, e);
    this.start = null;
  }
}

export class LassoTool {
  constructor(app, manager) {
    this.app = app;
    this.manager = manager;
    this.points = [];
    this.drawn = 0; // points of `points` whose path is on the overlay
    this.clears = 0; // the manager's overlayClears when they were drawn
  }

  onDown(p) {
    this.points = [{ x: p.x, y: p.y }];
    this.drawn = 0;
  }

  onMove(p, e, pressed) {
    const pts = this.points;
    if (!pressed || pts.length === 0) return;
    const last = pts[pts.length - 1];
    if (Math.hypot(p.x - last.x, p.y - last.y) < LASSO_MIN_STEP) return;
    pts.push({ x: p.x, y: p.y });
    this.drawPath();
  }

  // Strokes only what the overlay lacks of the open path, so that a long gesture costs in
  // proportion to its points: the newest segments, or the whole path once more after the overlay
  // was cleared (first move, resize, selection change).
  drawPath() {
    const { manager } = this;
    const pts = this.points;
    let from = this.drawn - 1;
    if (from < 0 || this.clears !== manager.overlayClears) {
      manager.clearOverlay();
      from = 0;
    }
    const ctx = manager.ctx;
    ctx.setLineDash(NO_DASH);
    ctx.lineWidth = Math.max(0.5, 1.5 / this.app.getZoom());
    ctx.strokeStyle = 'rgba(255,255,255,0.9)';
    ctx.beginPath();
    ctx.moveTo(pts[from].x, pts[from].y);
    for (let i = from + 1; i < pts.length; i++) ctx.lineTo(pts[i].x, pts[i].y);
    ctx.stroke();
    this.drawn = pts.length;
    this.clears = manager.overlayClears;
  }

  onUp() {
    const pts = this.points;
    // Reset whatever happens: a failing core call still leaves the tool idle and the path gone.
    try {
      if (pts.length >= 3) {
        const sel = polygonSelection(pts);
        this.app.setSelection(sel ? { ...sel, source: 'lasso' } : null);
      }
    } finally {
      this.points = [];
      this.manager.clearOverlay();
    }
  }
}

// The wand's image, as a readback comes (premultiplied, bottom row first, its rows read as the
// fill reaches them): the flattening of the visible layers over transparency, or the active layer
// alone (falling back to the flattening where the clicked pixel is empty). The array is the
// compositor's kept one: hand it back with `compositor.bytes.give` once the fill is made.
export function wandSample(app, layer, c, r) {
  const { compositor, state } = app;
  const { width: W, height: H } = compositor;
  let source = null;
  if (!state.wandSampleMerged) {
    const fits = layer.target.width === W && layer.target.height === H;
    const px = new Uint8Array(4);
    if (fits) compositor.readRect(layer.target, c, H - 1 - r, 1, 1, px);
    if (px[3] !== 0) source = layer.target;
    else app.toast(WAND_SAMPLED_ALL);
  }
  // The flattening is kept by the compositor: a second click on the same document makes no pass.
  if (!source) source = compositor.flatten(app.layers, 'none');
  app.requestRender();
  return compositor.pixelsOnDemand(source);
}

export class WandTool {
  constructor(app, manager) {
    this.app = app;
    this.manager = manager;
    // The fill's document-sized map, zeroed again after each click (only the region's bounds).
    this.map = null;
  }

  // The map for a fill of this size, zeroed.
  mapOf(n) {
    if (!this.map || this.map.length !== n) this.map = new Uint8Array(n);
    return this.map;
  }

  onDown(p) {
    const app = this.app;
    const layer = app.activeLayer();
    if (!layer) return;
    const { width: W, height: H } = app.compositor;
    const at = documentPixel(p, W, H);
    if (!at) return;
    const { x: c, y: r } = at;
    const current = app.selection;
    const constraint = current && current.source !== 'wand' ? current : null;
    const image = wandSample(app, layer, c, r);
    let fill;
    try {
      fill = floodFill(image, c, r, app.state.wandTolerance, this.mapOf(W * H));
    } catch (e) {
      this.map = null; // partly written
      throw e;
    } finally {
      app.compositor.bytes.give(image.data);
    }
    let region = wandRegion(fill, fill.bounds);
    // A region filling the whole document keeps the map as its mask; any other was copied out.
    if (region?.mask === fill.data) this.map = null;
    else clearFill(fill);
    if (constraint && region) {
      region = intersectSelections(region, constraint);
      if (!region) {
        app.toast(WAND_NOTHING_INSIDE);
        return;
      }
      app.toast(WAND_CONSTRAINED);
    }
    app.setSelection(region ? { ...region, source: 'wand' } : null);
  }
}
