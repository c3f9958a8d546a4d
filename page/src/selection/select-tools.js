// The three selection tools: rectangle (S), lasso (K) and magic wand (W).
import { floodFill } from './raster.js';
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

// Straight RGBA of the whole document, top row first: the composite of the visible layers, or
// the active layer alone (falling back to the composite where the clicked pixel is empty).
export function wandSample(app, layer, c, r) {
  const { compositor, state } = app;
  const { width: W, height: H } = compositor;
  const merged = () => compositor.readRegionStraight(compositor.composite(app.layers, { background: 'none' }), 0, 0, W, H);
  let data;
  if (state.wandSampleMerged) data = merged();
  else {
    data = compositor.readRegionStraight(layer.target, 0, 0, W, H);
    if (data[(r * W + c) * 4 + 3] === 0) {
      data = merged();
      app.toast(WAND_SAMPLED_ALL);
    }
  }
  app.requestRender();
  return data;
}

export class WandTool {
  constructor(app, manager) {
    this.app = app;
    this.manager = manager;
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
    const data = wandSample(app, layer, c, r);
    const fill = floodFill({ data, width: W, height: H, bytes: 4 }, c, r, app.state.wandTolerance);
    let region = wandRegion(fill, fill.bounds);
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
