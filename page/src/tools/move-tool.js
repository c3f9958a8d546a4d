// Move: with a selection the selected pixels are lifted and dragged; without one the whole
// layer is offset. Either way the layer is written once, on release.
import * as THREE from 'three';
import { activeSelection } from './selection-access.js';
import { translatedSelection } from '../selection/geometry.js';
import {
  readLayerRegion, isRegionEmpty, regionTexture, selectionEraseTexture, eraseSelectionInTarget, eraseSelectionPixels,
} from '../clipboard/region.js';
import { MOVE_THRESHOLD, layerMoveMatrix } from './geometry.js';

export const NOTHING_TO_MOVE = 'Nothing to move — the selection is empty on this layer';
export const MOVE_OUTDATED = 'The move was not made — the picture changed while it was dragged; drag again';

export class MoveTool {
  constructor(app, manager) {
    this.app = app;
    this.manager = manager;
    this.matrix = new THREE.Matrix3();
    this.reset();
  }

  reset() {
    this.start = null;
    this.layer = null;
    this.dragged = false;
    this.lifted = false;
    this.content = null;
    this.contentTex?.dispose();
    this.contentTex = null;
    this.maskTex?.dispose();
    this.maskTex = null;
    this.selSnapshot = null;
    this.editAtPress = null; // the newest history step when the press began
    this.blocked = false;
    this.offset = { x: 0, y: 0 };
    this.stale = false; // the lifted preview lags the offset: the next frame draws it again
    if (this.app.selectionDragOffset) {
      this.app.selectionDragOffset = null;
      this.manager.requestAnts();
    }
  }

  onDown(p) {
    this.reset();
    this.start = { x: p.x, y: p.y };
    this.layer = this.app.activeLayer();
    if (!this.layer) return;
    this.editAtPress = this.app.history.undoStack.at(-1);
    const sel = activeSelection(this.app);
    if (!sel) return;
    const region = readLayerRegion(this.app.compositor, this.layer, sel);
    if (!region || isRegionEmpty(region)) {
      this.blocked = true;
      this.app.toast(NOTHING_TO_MOVE);
      return;
    }
    this.content = region;
    this.selSnapshot = sel;
  }

  onMove(p, e, pressed) {
    if (!pressed || this.blocked || !this.layer || !this.start) return;
    const dx = p.x - this.start.x;
    const dy = p.y - this.start.y;
    if (Math.hypot(dx, dy) > MOVE_THRESHOLD) this.dragged = true;
    const layer = this.layer;
    if (this.content) {
      if (!this.dragged) return;
      this.offset.x = dx;
      this.offset.y = dy;
      this.lift();
      this.stale = true;
      this.manager.workAtFrame(this);
      this.app.selectionDragOffset = this.offset;
    } else {
      layer.previewOffset.x = dx;
      layer.previewOffset.y = dy;
      this.app.selectionDragOffset = layer.previewOffset;
    }
    this.manager.requestAnts();
    this.app.requestRender();
  }

  // Both textures are built once, at the lift.
  lift() {
    if (this.lifted) return;
    this.contentTex = regionTexture(this.content);
    this.maskTex = selectionEraseTexture(this.selSnapshot);
    this.lifted = true;
  }

  // A move only notes its offset: the preview (whole-layer passes) is drawn again once a frame,
  // right before the frame shows it, however many moves came since.
  beforeFrame() {
    if (!this.stale || !this.layer) return;
    this.stale = false;
    const { app, layer, content: r } = this;
    const preview = layer.ensurePreviewTarget();
    app.compositor.blit(layer.target.texture, preview);
    eraseSelectionInTarget(app.brushEngine, preview, this.selSnapshot, this.maskTex);
    app.brushEngine.drawTextureToTarget(preview, this.contentTex, r.x + this.offset.x, r.y + this.offset.y, r.w, r.h);
    layer.previewTexture = preview.texture;
  }

  onUp() {
    const { app, layer } = this;
    if (this.blocked || !layer) {
      this.reset();
      return;
    }
    // What was lifted at the press is written back only over the pixels it was taken from.
    if (this.outdated()) {
      layer.cancelPreview();
      this.reset();
      app.toast(MOVE_OUTDATED);
      app.requestRender();
      return;
    }
    if (this.content) {
      if (this.lifted) this.dropLifted(layer);
    } else {
      this.commitLayerOffset(layer);
    }
    this.reset();
    app.requestRender();
  }

  dropLifted(layer) {
    const { app, content: r, selSnapshot: sel } = this;
    const { x: ox, y: oy } = this.offset;
    app.history.push(layer, 'Move selection');
    eraseSelectionPixels(app.brushEngine, layer, sel, this.maskTex);
    app.brushEngine.drawTexture(layer, this.contentTex, r.x + ox, r.y + oy, r.w, r.h);
    layer.cancelPreview();
    // The outline moves with the pixels: shifted, not traced again.
    app.setSelection(translatedSelection(sel, Math.round(r.x + ox) - sel.x, Math.round(r.y + oy) - sel.y));
  }

  commitLayerOffset(layer) {
    const { app } = this;
    const { x: dx, y: dy } = layer.previewOffset;
    if (dx === 0 && dy === 0) {
      layer.cancelPreview();
      return;
    }
    const { compositor } = app;
    app.history.push(layer, 'Move layer');
    this.matrix.set(...layerMoveMatrix(dx, dy, compositor.width, compositor.height));
    compositor.blitTransform(layer.target.texture, layer.ensurePreviewTarget(), this.matrix);
    layer.commitPreview();
    layer.cancelPreview();
  }

  // The layer left the document, or lifted pixels would go back over an edit (an undo too) made
  // between the press and the release; a whole layer moves as it is at the release.
  outdated() {
    const { app } = this;
    return !app.layers.includes(this.layer) || (!!this.content && app.history.undoStack.at(-1) !== this.editAtPress);
  }

  paints(layer) {
    return this.layer === layer;
  }

  deactivate() {
    this.layer?.cancelPreview();
    this.reset();
  }
}
