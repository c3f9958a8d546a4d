// What the painting tools need of the selection. There is no selection model yet: the App's
// `selection` stays none, so every tool acts on the whole layer. The region helpers below cover
// a selection record {x, y, w, h, mask} well enough for the move tool.
import * as THREE from 'three';

export function activeSelection(app) {
  return app.selection ?? null;
}

export function selectionContains(sel, x, y) {
  if (x < sel.x || y < sel.y || x >= sel.x + sel.w || y >= sel.y + sel.h) return false;
  return !sel.mask || sel.mask[(y - sel.y) * sel.w + (x - sel.x)] !== 0;
}

// Tools of the selection group keep their place in the table until their behaviour arrives.
export class PendingSelectionTool {
  constructor(app, manager) {
    this.app = app;
    this.manager = manager;
  }
}

// Straight pixels of the selection's box (top row first), transparent outside its mask.
export function readLayerRegion(app, layer, sel) {
  const straight = app.compositor.readRegionStraight(layer.target, sel.x, sel.y, sel.w, sel.h);
  if (sel.mask) {
    for (let i = 0; i < sel.mask.length; i++) if (!sel.mask[i]) straight.fill(0, i * 4, i * 4 + 4);
  }
  return { x: sel.x, y: sel.y, w: sel.w, h: sel.h, straight, mask: sel.mask ?? null };
}

export function isRegionEmpty(region) {
  const s = region.straight;
  for (let i = 3; i < s.length; i += 4) if (s[i] !== 0) return false;
  return true;
}

// Textures drawn into a rectangle put v = 0 at its bottom: rows go in bottom first.
function bottomFirstTexture(bytes, w, h, filter) {
  const rows = new Uint8Array(w * h * 4);
  const stride = w * 4;
  for (let r = 0; r < h; r++) rows.set(bytes.subarray(r * stride, (r + 1) * stride), (h - 1 - r) * stride);
  const tex = new THREE.DataTexture(rows, w, h, THREE.RGBAFormat, THREE.UnsignedByteType);
  tex.magFilter = filter;
  tex.minFilter = filter;
  tex.generateMipmaps = false;
  tex.needsUpdate = true;
  return tex;
}

export function regionTexture(region) {
  return bottomFirstTexture(region.straight, region.w, region.h, THREE.LinearFilter);
}

// The selection's mask as an alpha texture for eraseSelectionInTarget; the caller disposes it.
export function maskAlphaTexture(sel) {
  const n = sel.w * sel.h;
  const bytes = new Uint8Array(n * 4);
  for (let i = 0; i < n; i++) bytes[i * 4 + 3] = !sel.mask || sel.mask[i] ? 255 : 0;
  return bottomFirstTexture(bytes, sel.w, sel.h, THREE.NearestFilter);
}

// Clears the selected pixels of `target` (a layer's own target or its preview). `maskTex`, a
// maskAlphaTexture of `sel`, spares building one per call (the move tool erases on every move).
export function eraseSelectionInTarget(app, target, sel, maskTex = null) {
  const tex = maskTex ?? maskAlphaTexture(sel);
  // eraseByTexture works on a layer's target; a preview target is erased the same way.
  app.brushEngine.eraseByTexture({ target }, tex, sel.x, sel.y, sel.w, sel.h);
  if (tex !== maskTex) tex.dispose();
}

export function eraseSelectionPixels(app, layer, sel, maskTex = null) {
  eraseSelectionInTarget(app, layer.target, sel, maskTex);
}
