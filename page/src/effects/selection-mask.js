// The selection as the effect mix reads it: the rectangle as numbers and, for a shaped
// selection, its own w × h mask as a one-byte texture (top row first, as the record holds it).
// Nothing document-sized is built or uploaded; a dialog's previews share one texture.
import { maskBytesTexture } from '../selection/selection.js';

export class SelectionMaskCache {
  constructor(build = maskBytesTexture) {
    this.build = build;
    this.texture = null;
    this.builds = 0;
    this._mask = null;
  }

  // The texture of the selection's mask, or null for a plain rectangle. Masks are never
  // changed once made, so the array itself identifies the texture.
  textureFor(selection) {
    const mask = selection.mask ?? null;
    if (!mask) return null;
    if (this.texture && this._mask === mask) return this.texture;
    if (mask.length !== selection.w * selection.h) {
      throw new Error(`Selection mask of ${mask.length} bytes does not fit ${selection.w} × ${selection.h}`);
    }
    this.release();
    this.texture = this.build(selection);
    this._mask = mask;
    this.builds++;
    return this.texture;
  }

  release() {
    if (this.texture) this.texture.dispose();
    this.texture = null;
    this._mask = null;
  }
}
