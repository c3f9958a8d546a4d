// The page's selection module: the geometry bound to the native core's mask operations, the
// one cache of selection mask textures, and the App's selection members.
import * as THREE from 'three';
import { cropMask, polygonMask, intersectMasks, alphaBytes, maskTexture } from '../core/native-core.js';
import { createSelectionGeometry, selectionContains, selectionOutline, rectFromPoints } from './geometry.js';
import { outlinePaths, strokeAnts, badgeText } from './ants.js';
import { setSelectionMaskFactory } from '../engine/brush-engine.js';

export const {
  clipSelection, normalizeSelection, selectionAlphaBytes, intersectSelections, polygonSelection, wandRegion,
} = createSelectionGeometry({ cropMask, polygonMask, intersectMasks, alphaBytes });
export { selectionContains, selectionOutline, rectFromPoints };

// Masks never change once made, so one texture serves a selection record for as long as it is
// current. The cache owns it: users (brush engine, effects) never dispose what they get here.
// It keeps the last record's texture only; asking for another record or size releases it.
const maskCache = { sel: null, width: 0, height: 0, texture: null };

// A document-sized texture, alpha 1 on the selected pixels, bottom row first like the layer
// targets (the core's reply is in that order already: no flip), nearest filtering.
export function selectionMaskTexture(size, sel) {
  const { width, height } = size;
  const c = maskCache;
  if (c.texture && c.sel === sel && c.width === width && c.height === height) return c.texture;
  releaseSelectionMasks();
  const tex = new THREE.DataTexture(maskTexture(width, height, sel), width, height, THREE.RGBAFormat, THREE.UnsignedByteType);
  tex.minFilter = THREE.NearestFilter;
  tex.magFilter = THREE.NearestFilter;
  tex.generateMipmaps = false;
  tex.flipY = false;
  tex.needsUpdate = true;
  Object.assign(c, { sel, width, height, texture: tex });
  return tex;
}

export function releaseSelectionMasks() {
  const c = maskCache;
  c.texture?.dispose();
  Object.assign(c, { sel: null, width: 0, height: 0, texture: null });
}

// Paths of the current selection's outline, made once per setSelection.
const outlineCache = { sel: null, paths: [] };

function pathsOf(sel) {
  if (outlineCache.sel !== sel) {
    outlineCache.sel = sel;
    outlineCache.paths = sel ? outlinePaths(sel.outline, () => new Path2D()) : [];
  }
  return outlineCache.paths;
}

// The App's selection members (doc: the page's Document).
export function installSelection(app, doc = document) {
  app.setSelection = function setSelection(sel) {
    const { width, height } = this.compositor;
    const next = sel ? normalizeSelection(sel, width, height) : null;
    if (this.selection && this.selection !== next && maskCache.sel === this.selection) releaseSelectionMasks();
    this.selection = next;
    pathsOf(next);
    this.toolManager?.clearOverlay();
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
    if (!sel || !sel.outline) return;
    strokeAnts(ctx, pathsOf(sel), this.zoom, this.selectionDragOffset);
  };
}

setSelectionMaskFactory(selectionMaskTexture);
