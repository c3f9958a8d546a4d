// Line and curve: a drag draws at once; taps collect points until a near tap, a double tap,
// Enter or a tool switch commits them.
import { catmullRom } from '../core/native-core.js';
import { activeSelection } from './selection-access.js';
import { lineRelease } from './geometry.js';
import { drawDashedPath, drawPointDiscs } from './overlay.js';

export const LINE_HINT = 'Tap to add points · tap the last point again or press Enter to finish · Esc cancels';
export const CURVE_SAMPLES = 16;
// The most points the native core makes of one curve.
export const MAX_CURVE_POINTS = 1000000;

export class LineTool {
  constructor(app, manager, { curved = false } = {}) {
    this.app = app;
    this.manager = manager;
    this.curved = curved;
    this.points = [];
    this.lastTap = null;
    this.downPos = null;
  }

  path(nodes) {
    return this.curved && nodes.length >= 3 ? catmullRom(nodes, CURVE_SAMPLES) : nodes;
  }

  onDown(p) {
    this.downPos = { x: p.x, y: p.y };
  }

  onMove(p) {
    this.manager.clearOverlay();
    this.manager.drawBrushCursor(p.x, p.y);
    this.drawPreview(p);
  }

  drawPreview(p) {
    if (this.points.length === 0 && !this.downPos) return;
    const nodes = this.points.length ? [...this.points, p] : [this.downPos, p];
    const z = this.app.getZoom();
    drawDashedPath(this.manager.ctx, this.path(nodes), z);
    drawPointDiscs(this.manager.ctx, this.points, z);
  }

  onUp(p) {
    const t = this.downPos;
    if (!t) return;
    this.downPos = null;
    const r = lineRelease(this.points, this.lastTap, t, { x: p.x, y: p.y }, performance.now());
    this.points = r.points;
    this.lastTap = r.lastTap;
    if (r.action === 'commit') {
      this.commitNow();
      return;
    }
    if (r.action === 'tap') this.app.toast(LINE_HINT);
    this.manager.clearOverlay();
    this.drawPreview(p);
  }

  commitNow() {
    const points = this.points;
    this.points = [];
    this.lastTap = null;
    this.manager.clearOverlay();
    const layer = this.app.activeLayer();
    if (points.length < 2 || !layer) return;
    const app = this.app;
    // The path first: a failing native call then leaves history and layer alone.
    const path = this.path(points);
    app.history.push(layer, this.curved ? 'Curve' : 'Line');
    const engine = app.brushEngine;
    const options = app.brushParams();
    options.color = app.color();
    options.erase = false;
    engine.beginStroke();
    engine.setActiveSelectionMask(activeSelection(app));
    for (let i = 1; i < path.length; i++) {
      engine.strokeSegment(path[i - 1].x, path[i - 1].y, path[i].x, path[i].y, options);
    }
    engine.endStroke(layer, false);
    engine.clearActiveSelectionMask();
    app.requestRender();
  }

  // The pointer went away mid-press: forget the press, keep the pending points.
  abortGesture() {
    this.downPos = null;
  }

  cancel() {
    this.points = [];
    this.lastTap = null;
    this.downPos = null;
    this.manager.clearOverlay();
  }

  deactivate() {
    this.downPos = null;
    this.commitNow();
  }
}
