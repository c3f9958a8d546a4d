// Move: with a selection the selected pixels are lifted and dragged; without one the whole
// layer is offset. Either way the layer is written once, on release.
import * as THREE from 'three';
import { activeSelection } from './selection-access.js';
import { movedSelection } from '../selection/selection.js';
import { liftSelection, selectionEraseTexture } from '../clipboard/region.js';
import { SelectionMaskCache } from '../effects/selection-mask.js';
import { MOVE_THRESHOLD, layerMoveMatrix } from './geometry.js';

export const NOTHING_TO_MOVE = 'Nothing to move — the selection is empty on this layer';
export const MOVE_OUTDATED = 'The move was not made — the picture changed while it was dragged; drag again';

export class MoveTool {
  constructor(app, manager) {
    this.app = app;
    this.manager = manager;
    this.matrix = new THREE.Matrix3();
    // A shaped selection's mask texture serves every press on it, a moved one's too (its mask is
    // the same bytes): uploading a large mask costs more than the rest of a press.
    this.masks = new SelectionMaskCache();
    this.reset();
  }

  reset() {
    this.start = null;
    this.layer = null;
    this.dragged = false;
    this.lifted = false;
    this.content = null;
    this.dropMask();
    this.selSnapshot = null;
    this.editAtPress = null; // the newest history step when the press began
    this.blocked = false;
    this.offset = { x: 0, y: 0 };
    this.stale = false; // the lifted preview lags the offset: the next frame draws it again
    this.unshown = false; // batched moves not yet handed to a frame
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
    // The selected pixels stay in the layer, drawn from it shifted: only whether anything is
    // lifted is read back.
    this.maskTex = sel.mask ? this.masks.textureFor(sel) : selectionEraseTexture(sel);
    const region = liftSelection(this.app.brushEngine, this.layer, sel, this.maskTex);
    if (!region) {
      this.dropMask();
      this.blocked = true;
      this.app.toast(NOTHING_TO_MOVE);
      return;
    }
    this.content = region;
    this.selSnapshot = sel;
  }

  // A plain box's one-texel mask is the press's own; a shaped selection's stays in the cache.
  dropMask() {
    if (this.maskTex !== this.masks.texture) this.maskTex?.dispose();
    this.maskTex = null;
  }

  // The lift's passes drawn once ahead (see BrushEngine.prepareLiftPasses), with a plain box's mask.
  prepare() {
    const mask = selectionEraseTexture({ w: 1, h: 1, mask: null });
    try {
      this.app.brushEngine.prepareLiftPasses(mask);
    } finally {
      mask.dispose();
    }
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
      this.lifted = true;
      this.stale = true;
      this.app.selectionDragOffset = this.offset;
    } else {
      layer.previewOffset.x = dx;
      layer.previewOffset.y = dy;
      this.app.selectionDragOffset = layer.previewOffset;
    }
    // Within an agent's slice the moves only note their offset: a frame between slices would
    // draw the preview and the ants for nothing; they are shown when the gesture shows a frame.
    if (this.manager.batching) this.unshown = true;
    else this.show();
  }

  flush(p, show = true) {
    if (!show || !this.unshown) return;
    this.unshown = false;
    this.show();
  }

  show() {
    if (this.content) this.manager.workAtFrame(this);
    this.manager.requestAnts();
    this.app.requestRender();
  }

  // A move only notes its offset: the preview (a whole-layer pass) is drawn again once a frame,
  // right before the frame shows it, however many moves came since.
  beforeFrame() {
    if (!this.stale || !this.layer) return;
    this.stale = false;
    this.layer.previewTexture = this.drawMoved().texture;
  }

  // The layer with the selected pixels moved by the offset, into its preview target (one pass).
  drawMoved() {
    const { app, layer } = this;
    const preview = layer.ensurePreviewTarget();
    // Read from the layer as it is (never the target drawn into).
    this.content.texture = layer.target.texture;
    app.brushEngine.drawMoved(preview, this.content, this.offset.x, this.offset.y);
    return preview;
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
    const { app, selSnapshot: sel } = this;
    const { x: ox, y: oy } = this.offset;
    app.history.push(layer, 'Move selection');
    // The lifted pixels are read from the layer itself: the result goes to the preview, which
    // then becomes the layer.
    this.drawMoved();
    layer.commitPreview();
    layer.cancelPreview();
    // The outline moves with the pixels: shifted and cut at the document's edge, not traced again.
    const { width, height } = app.compositor;
    app.setSelection(movedSelection(sel, Math.round(sel.x + ox) - sel.x, Math.round(sel.y + oy) - sel.y, width, height));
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
    this.masks.release();
  }
}
