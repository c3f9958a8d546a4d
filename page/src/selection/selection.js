// The page's selection module: the geometry bound to the native core's mask operations, the
// one cache of selection mask textures, and the App's selection members.
import * as THREE from 'three';
import { cropMask, polygonMask, intersectMasks, alphaBytes } from '../core/native-core.js';
import { passMaterial } from '../engine/compositor.js';
import { createSelectionGeometry, selectionContains, selectionOutline, rectFromPoints } from './geometry.js';
import { outlinePath, strokeOutline, badgeText, AntsBitmap } from './ants.js';
import { setSelectionMaskFactory } from '../engine/brush-engine.js';

export const {
  clipSelection, normalizeSelection, movedSelection, selectionAlphaBytes, intersectSelections, polygonSelection, wandRegion,
} = createSelectionGeometry({ cropMask, polygonMask, intersectMasks, alphaBytes });
export { selectionContains, selectionOutline, rectFromPoints };

// Masks never change once made, so one texture serves a selection record for as long as it is
// current. The cache owns it: users (brush engine, effects) never dispose what they get here.
// It keeps the last record's texture only; asking for another record or size releases it.
const maskCache = { sel: null, width: 0, height: 0, target: null };

// `selected(fragCoord)`: 1 on a selected document pixel, else 0, from the selection's box (uRect:
// x, y from the top, w, h) and its own w × h mask (top row first, read with texelFetch), so
// nothing document-sized crosses the core link or is uploaded. Other passes may include it.
export const SELECTED_AT_GLSL = /* glsl */ `
uniform sampler2D uMask;
uniform float uUseMask;
uniform vec4 uRect;
uniform float uHeight;
float selected(vec2 frag) {
  vec2 p = vec2(floor(frag.x), uHeight - 1.0 - floor(frag.y)) - uRect.xy;
  if (any(lessThan(p, vec2(0.0))) || any(greaterThanEqual(p, uRect.zw))) return 0.0;
  if (uUseMask < 0.5) return 1.0;
  return step(0.5 / 255.0, texelFetch(uMask, ivec2(p), 0).r);
}
`;
const maskFragment = /* glsl */ `${SELECTED_AT_GLSL}
varying vec2 vUv;
void main() {
  gl_FragColor = vec4(0.0, 0.0, 0.0, selected(gl_FragCoord.xy));
}
`;
let maskMaterial = null;

// The selection's own w × h mask as a one-byte texture, top row first, nearest filtering.
export function maskBytesTexture(sel) {
  const m = sel.mask;
  const bytes = m instanceof Uint8Array ? m : new Uint8Array(m.buffer, m.byteOffset, m.byteLength);
  const tex = new THREE.DataTexture(bytes, sel.w, sel.h, THREE.RedFormat, THREE.UnsignedByteType);
  tex.minFilter = THREE.NearestFilter;
  tex.magFilter = THREE.NearestFilter;
  tex.generateMipmaps = false;
  tex.unpackAlignment = 1;
  tex.needsUpdate = true;
  return tex;
}

// A document-sized RGBA8 texture, alpha 1 on the selected pixels and 0 elsewhere, rows in the
// layer targets' order (bottom row first), nearest filtering. `size` is the compositor (it
// renders the texture).
export function selectionMaskTexture(size, sel) {
  const { width, height } = size;
  const c = maskCache;
  if (c.target && c.sel === sel && c.width === width && c.height === height) return c.target.texture;
  releaseSelectionMasks();
  const target = new THREE.WebGLRenderTarget(width, height, {
    format: THREE.RGBAFormat,
    type: THREE.UnsignedByteType,
    minFilter: THREE.NearestFilter,
    magFilter: THREE.NearestFilter,
    generateMipmaps: false,
    depthBuffer: false,
    stencilBuffer: false,
  });
  maskMaterial ??= passMaterial(maskFragment, {
    uMask: { value: null },
    uUseMask: { value: 0 },
    uRect: { value: new THREE.Vector4() },
    uHeight: { value: 1 },
  });
  const u = maskMaterial.uniforms;
  const bytes = sel.mask ? maskBytesTexture(sel) : null;
  u.uMask.value = bytes;
  u.uUseMask.value = bytes ? 1 : 0;
  u.uRect.value.set(sel.x, sel.y, sel.w, sel.h);
  u.uHeight.value = height;
  size.fullPass(maskMaterial, target);
  u.uMask.value = null;
  bytes?.dispose();
  Object.assign(c, { sel, width, height, target });
  return target.texture;
}

export function releaseSelectionMasks() {
  const c = maskCache;
  c.target?.dispose();
  Object.assign(c, { sel: null, width: 0, height: 0, target: null });
}

// How the current selection's outline is drawn: a path, made once, drawn shifted by (dx, dy),
// cut to `clip` (pixel positions of a box, or none) and with `extras` (paths of runs along an
// edge that cut it, each with its own shift). A selection moved from the one drawn draws the same
// path shifted: a path is slow to draw the first time, however it is built.
const outlineCache = { sel: null, path: null, dx: 0, dy: 0, clip: null, extras: [] };
// Past this many cuts the outline is drawn from a path of its own again.
const MAX_EXTRAS = 16;

function intersectBoxes(a, b) {
  if (!a) return b;
  const x = Math.max(a.x, b.x);
  const y = Math.max(a.y, b.y);
  return { x, y, w: Math.max(0, Math.min(a.x + a.w, b.x + b.w) - x), h: Math.max(0, Math.min(a.y + a.h, b.y + b.h) - y) };
}

function drawingOf(sel) {
  const c = outlineCache;
  if (c.sel === sel) return c;
  const shift = sel?.outlineShift;
  if (shift) delete sel.outlineShift;
  if (shift && c.sel && c.path && shift.from === c.sel.outline && c.extras.length < MAX_EXTRAS) {
    const { dx, dy } = shift;
    c.dx += dx;
    c.dy += dy;
    c.extras = c.extras.map((e) => ({ path: e.path, dx: e.dx + dx, dy: e.dy + dy }));
    if (c.clip) c.clip = { ...c.clip, x: c.clip.x + dx, y: c.clip.y + dy };
    if (shift.cut) {
      c.clip = intersectBoxes(c.clip, shift.cut);
      const runs = outlinePath(shift.runs, () => new Path2D());
      if (runs) c.extras = [...c.extras, { path: runs, dx: 0, dy: 0 }];
    }
  } else {
    c.path = sel ? outlinePath(sel.outline, () => new Path2D()) : null;
    c.dx = 0;
    c.dy = 0;
    c.clip = null;
    c.extras = [];
  }
  c.sel = sel;
  return c;
}

// The outline as a dragged selection shows it, one for the page: kept while a drag lasts, given
// back when the selection changes or no drag moves it any more.
export const antsBitmap = new AntsBitmap();

// The App's selection members (doc: the page's Document).
export function installSelection(app, doc = document) {
  app.setSelection = function setSelection(sel) {
    const { width, height } = this.compositor;
    const next = sel ? normalizeSelection(sel, width, height) : null;
    if (this.selection && this.selection !== next && maskCache.sel === this.selection) releaseSelectionMasks();
    if (next !== this.selection) antsBitmap.release();
    this.selection = next;
    drawingOf(next);
    this.toolManager?.clearOverlay();
    this.toolManager?.requestAnts();
    this.updateSelectionBadge();
  };

  app.updateSelectionBadge = function updateSelectionBadge() {
    const badge = doc.getElementById('selection-badge');
    if (!badge) return;
    badge.classList.toggle('active', !!this.selection);
    const label = badge.querySelector('.sel-label');
    if (label) label.textContent = badgeText(this.selection);
  };

  app.drawSelectionAnts = function drawSelectionAnts(ctx) {
    const sel = this.selection;
    const offset = this.selectionDragOffset;
    if (!offset) antsBitmap.release();
    if (!sel || !sel.outline) return;
    const drawing = drawingOf(sel);
    if (drawing.path && offset && (offset.x !== 0 || offset.y !== 0) && antsBitmap.draw(ctx, sel, drawing, this.zoom, offset)) return;
    strokeOutline(ctx, drawing, this.zoom, offset);
  };
}

setSelectionMaskFactory(selectionMaskTexture);
