// Pixel regions: straight pixels cut out under a selection for the clipboard; the move tool's lift.
import * as THREE from 'three';
import { blankRgba, cropMask } from '../core/native-core.js';
import { maskBytesTexture } from '../selection/selection.js';

// The region of `target` under `sel` (straight RGBA, top row first), or none. A rectangle cut by
// the target's edge keeps the selection's mask cropped with it, so unselected pixels never come along.
export function readRegion(compositor, target, sel) {
  const w = Math.min(sel.w, target.width - sel.x);
  const h = Math.min(sel.h, target.height - sel.y);
  if (!(w >= 1 && h >= 1)) return null;
  const straight = compositor.readRegionStraight(target, sel.x, sel.y, w, h);
  let mask = null;
  if (sel.mask) {
    mask = w === sel.w && h === sel.h ? sel.mask.slice() : cropMask(sel.mask, sel.w, 0, 0, w, h);
    for (let i = 0; i < mask.length; i++) if (mask[i] === 0) straight[i * 4 + 3] = 0;
  }
  return { x: sel.x, y: sel.y, w, h, straight, mask };
}

export function readLayerRegion(compositor, layer, sel) {
  return readRegion(compositor, layer.target, sel);
}

export function readMergedRegion(compositor, layers, sel) {
  return readRegion(compositor, compositor.composite(layers, { background: 'none' }), sel);
}

export function isRegionEmpty(region) {
  const s = region.straight;
  for (let i = 3; i < s.length; i += 4) if (s[i] !== 0) return false;
  return true;
}

function dataTexture(bytes, w, h, filter) {
  const tex = new THREE.DataTexture(bytes, w, h, THREE.RGBAFormat, THREE.UnsignedByteType);
  tex.magFilter = filter;
  tex.minFilter = filter;
  tex.generateMipmaps = false;
  tex.needsUpdate = true;
  return tex;
}

// The selection's own one-byte mask as an erase (and lift) texture, or for a plain box one set
// texel that covers it all; caller disposes.
export function selectionEraseTexture(sel) {
  return maskBytesTexture(sel.mask ? sel : { w: 1, h: 1, mask: Uint8Array.of(255) });
}

// The selected pixels of `layer` under `sel`, lifted where they lie: the brush engine draws them
// from the layer itself (drawMoved), so nothing is read back or copied. Null when nothing
// selected has alpha. `eraseTex` is a selectionEraseTexture of `sel`; `texture` is the layer's
// pixels at the press, to be set to its target's texture again should that be swapped.
export function liftSelection(brushEngine, layer, sel, eraseTex) {
  const w = Math.min(sel.w, layer.target.width - sel.x);
  const h = Math.min(sel.h, layer.target.height - sel.y);
  if (!(w >= 1 && h >= 1)) return null;
  const lift = {
    texture: layer.target.texture, maskTex: eraseTex, sel, box: { x: sel.x, y: sel.y, w, h },
  };
  return brushEngine.anyLifted(lift) ? lift : null;
}

export function eraseSelectionPixels(brushEngine, layer, sel) {
  const tex = selectionEraseTexture(sel);
  brushEngine.eraseByTexture(layer, tex, sel.x, sel.y, sel.w, sel.h);
  tex.dispose();
}

// Textures drawn into a rectangle put v = 0 at its bottom, so the top-first rows go in flipped.
export function regionTexture(region) {
  const { w, h, straight } = region;
  const rows = new Uint8Array(w * h * 4);
  const stride = w * 4;
  for (let r = 0; r < h; r++) rows.set(straight.subarray(r * stride, (r + 1) * stride), (h - 1 - r) * stride);
  return dataTexture(rows, w, h, THREE.LinearFilter);
}

export function drawRegion(brushEngine, layer, region, x = region.x, y = region.y) {
  const tex = regionTexture(region);
  brushEngine.drawTexture(layer, tex, x, y, region.w, region.h);
  tex.dispose();
}

// "none" when every layer is fully transparent, "white" when the bottom one is opaque white and
// the rest transparent, otherwise none (the canvas has content).
export function blankDocumentBackground(compositor, layers) {
  const { width, height } = compositor;
  let answer = 'none';
  for (let i = 0; i < layers.length; i++) {
    const t = layers[i].target;
    const kind = blankRgba(compositor.readPixels(t), t.width ?? width, t.height ?? height);
    if (kind === 0 || (kind === 2 && i > 0)) return null;
    if (kind === 2) answer = 'white';
  }
  return answer;
}
