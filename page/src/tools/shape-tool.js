// Rectangle and ellipse: drag a box (Shift for a square or circle), filled with the colour on release.
import { activeSelection } from './selection-access.js';
import { constrainPoint, shapeBox } from './geometry.js';
import { drawShapePreview } from './overlay.js';

const LABELS = { rect: 'Rectangle', ellipse: 'Ellipse' };

export class ShapeTool {
  constructor(app, manager, { shape = 'rect' } = {}) {
    this.app = app;
    this.manager = manager;
    this.shape = shape;
    this.start = null;
    this.label = '';
  }

  box(p, e) {
    return shapeBox(this.start, constrainPoint(this.start, p, !!e?.shiftKey));
  }

  onDown(p) {
    this.start = { x: p.x, y: p.y };
  }

  onMove(p, e, pressed) {
    this.manager.clearOverlay();
    if (!pressed || !this.start) return;
    this.label = drawShapePreview(this.manager.ctx, this.box(p, e), this.shape, this.app.getZoom());
  }

  onUp(p, e) {
    if (!this.start) return;
    const box = this.box(p, e);
    const layer = this.app.activeLayer();
    if (layer && box.w >= 1 && box.h >= 1) this.stamp(layer, box);
    this.start = null;
    this.manager.clearOverlay();
  }

  stamp(layer, { x, y, w, h }) {
    const app = this.app;
    const engine = app.brushEngine;
    app.history.push(layer, LABELS[this.shape]);
    engine.beginStroke();
    engine.setActiveSelectionMask(activeSelection(app));
    if (this.shape === 'ellipse') engine.stampEllipse(x + w / 2, y + h / 2, w / 2, h / 2, app.color());
    else engine.stampRect(x, y, w, h, app.color());
    engine.endStroke(layer, false);
    engine.clearActiveSelectionMask();
    app.requestRender();
  }

  cancel() {
    this.start = null;
    this.manager.abortPointer();
    this.manager.clearOverlay();
  }
}
