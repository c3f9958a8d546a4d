// One document layer: its pixels (a render target of the document size), display
// settings and the preview slot through which tools show a would-be result.
// No three.js import: all GPU work goes through the compositor.

let nextLayerId = 1;

export class Layer {
  constructor(compositor, name) {
    this.id = nextLayerId++;
    this.name = name !== undefined && name !== null ? String(name) : `Layer ${this.id}`;
    this.compositor = compositor;
    this.target = compositor.makeTarget(compositor.width, compositor.height);
    this.visible = true;
    this.opacity = 1;
    this.blendMode = 0;
    this.previewTarget = null;
    this.previewTexture = null;
    this.previewOffset = { x: 0, y: 0 };
  }

  // A reused preview target keeps its old contents: the caller overwrites all of it. Only the
  // layer previewed last keeps an idle one, and hands it on: on a big document each is as large
  // as the layer, and making one costs more than overwriting it.
  ensurePreviewTarget() {
    const c = this.compositor;
    const owner = c.previewOwner;
    if (owner && owner !== this && owner.previewTarget && owner.previewIdle()) {
      if (this.previewTarget) {
        owner.dropPreviewTarget();
      } else {
        this.previewTarget = owner.previewTarget;
        owner.previewTarget = null;
      }
    }
    c.previewOwner = this;
    const p = this.previewTarget;
    if (!p || p.width !== c.width || p.height !== c.height) {
      if (p) p.dispose();
      this.previewTarget = c.makeTarget(c.width, c.height);
    }
    return this.previewTarget;
  }

  // Swap instead of copy: the old pixels become the next preview target.
  commitPreview() {
    if (!this.previewTarget) return;
    const old = this.target;
    this.target = this.previewTarget;
    this.previewTarget = old;
    this.previewTexture = null;
  }

  previewIdle() {
    return this.previewTexture === null && this.previewOffset.x === 0 && this.previewOffset.y === 0;
  }

  cancelPreview() {
    this.previewTexture = null;
    this.previewOffset = { x: 0, y: 0 };
  }

  // For size changes: the preview target is of the old size and would only be re-made.
  dropPreviewTarget() {
    this.compositor.releaseTarget(this.previewTarget);
    this.previewTarget = null;
    this.cancelPreview();
  }

  // A target of the document's size drawn elsewhere becomes the layer's pixels, as a committed
  // preview does; the old one goes back to the compositor, and the preview target stays.
  takeTarget(target) {
    const old = this.target;
    this.target = target;
    this.previewTexture = null;
    this.compositor.releaseTarget(old);
  }

  replaceTarget(target) {
    if (this.target && this.target !== target) this.target.dispose();
    this.target = target;
    this.dropPreviewTarget();
  }

  clear() {
    this.compositor.clearTarget(this.target);
  }

  // The targets go back to the compositor, which keeps a few for the next layers.
  dispose() {
    if (this.compositor.previewOwner === this) this.compositor.previewOwner = null;
    this.compositor.releaseTarget(this.target);
    this.compositor.releaseTarget(this.previewTarget);
    this.target = null;
    this.previewTarget = null;
    this.previewTexture = null;
  }
}
