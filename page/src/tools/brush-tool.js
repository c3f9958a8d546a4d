// Brush, chalk and eraser: one stroke per press, previewed live, recorded once on release.
import { activeSelection } from './selection-access.js';

export const STROKE_OUTSIDE_SELECTION = 'Nothing was drawn: the stroke is outside the selection';

export class BrushTool {
  constructor(app, manager, { erase = false, chalk = false } = {}) {
    this.app = app;
    this.manager = manager;
    this.erase = erase;
    this.chalk = chalk;
    this.active = null;
    this.options = null;
    this.unshown = false; // moves of a batch stamped but not yet combined into the preview
  }

  // Fixed for the whole stroke, so moves allocate nothing.
  strokeOptions() {
    const o = this.app.brushParams();
    o.color = this.app.color();
    o.erase = this.erase;
    o.chalk = this.chalk || o.chalk;
    return o;
  }

  onDown(p) {
    const layer = this.app.activeLayer();
    if (!layer) return;
    const engine = this.app.brushEngine;
    this.active = layer;
    this.options = this.strokeOptions();
    engine.beginStroke();
    engine.setActiveSelectionMask(activeSelection(this.app));
    engine.strokeSegment(p.x, p.y, p.x, p.y, this.options);
    engine.updateStrokePreview(layer, this.erase);
    this.app.requestRender();
  }

  onMove(p, e, pressed, last) {
    const { manager } = this;
    if (!manager.batching) {
      manager.clearOverlay();
      manager.drawBrushCursor(p.x, p.y);
    }
    if (!this.active || !pressed) return;
    const engine = this.app.brushEngine;
    engine.strokeSegment(last.x, last.y, p.x, p.y, this.options);
    // In a batch the preview is combined once for all its moves, over the union of their boxes:
    // the same pixels as a combine after each.
    if (manager.batching) {
      this.unshown = true;
      return;
    }
    engine.updateStrokePreview(this.active, this.erase);
    this.app.requestRender();
  }

  // A batch of moves ended at p: the cursor catches up, and the preview too when it is to be shown
  // (its combine costs a pass over the moves' box, so a long gesture shows it now and then).
  flush(p, show = true) {
    this.manager.clearOverlay();
    this.manager.drawBrushCursor(p.x, p.y);
    if (!show || !this.active || !this.unshown) return;
    this.unshown = false;
    this.app.brushEngine.updateStrokePreview(this.active, this.erase);
    this.app.requestRender();
  }

  onUp() {
    const layer = this.active;
    if (!layer) return;
    const engine = this.app.brushEngine;
    if (!engine.strokeMeetsSelection(activeSelection(this.app))) {
      // Nothing changed, so there is nothing to undo.
      this.drop();
      engine.clearActiveSelectionMask();
      this.app.toast(STROKE_OUTSIDE_SELECTION);
      this.app.requestRender();
      return;
    }
    // The layer's own pixels are untouched until endStroke, so this is the state before the stroke.
    this.app.history.push(layer, this.erase ? 'Erase' : 'Brush stroke');
    this.app.brushEngine.endStroke(layer, this.erase);
    this.unshown = false;
    this.app.brushEngine.clearActiveSelectionMask();
    this.active = null;
    this.app.requestRender();
  }

  paints(layer) {
    return this.active === layer;
  }

  cancel() {
    this.drop();
    this.manager.abortPointer();
    this.app.requestRender();
  }

  deactivate() {
    this.drop();
  }

  drop() {
    this.active?.cancelPreview();
    this.active = null;
    this.unshown = false;
  }
}
