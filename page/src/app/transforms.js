// Whole-document transforms: flips, rotations, image resize and canvas size. Each records one
// document snapshot first; all pixel work stays on the GPU. A size the document cannot take is
// refused with a toast and false, before anything is recorded or changed.
import * as THREE from 'three';
import {
  UV_MATRICES, TRANSFORM_LABELS, IDENTITY, isRotation, canvasOffset, documentSizeError,
} from './transform-math.js';
import { maxTextureSize } from './app.js';

const matrix3 = (rows) => new THREE.Matrix3().set(...rows);

function refused(app, w, h) {
  const error = documentSizeError(w, h, maxTextureSize(app.compositor));
  if (error) app.toast(error);
  return error !== null;
}

export function transformDocument(app, kind) {
  const rows = UV_MATRICES[kind];
  if (!rows) throw new Error(`Unknown transform: ${kind}`);
  const { compositor } = app;
  const W = compositor.width;
  const H = compositor.height;
  const m = matrix3(rows);
  if (isRotation(kind)) {
    if (refused(app, H, W)) return false;
    const back = m.clone().invert();
    return applyStep(app, TRANSFORM_LABELS[kind], H, W, {
      redo: (layer) => redrawLayer(app, layer, m, H, W),
      undo: (layer) => redrawLayer(app, layer, back, W, H),
    });
  }
  // A flip is its own inverse and keeps the size: each layer goes through its preview target.
  const flip = (layer) => flipLayer(app, layer, m);
  app.history.pushDocument(app.layers, TRANSFORM_LABELS[kind], { undo: flip, redo: flip });
  for (const layer of app.layers) flip(layer);
  app.setSelection(null);
  app.requestRender();
  return true;
}

export function resizeImage(app, w, h) {
  if (refused(app, w, h)) return false;
  const { width: W, height: H } = app.compositor;
  const m = matrix3(IDENTITY);
  return applyStep(app, `Resize to ${w}×${h}`, w, h, {
    redo: (layer) => redrawLayer(app, layer, m, w, h),
    undo: (layer) => redrawLayer(app, layer, m, W, H),
  });
}

// (ax, ay): anchor as fractions 0, 0.5 or 1 of the free width and height.
export function resizeCanvas(app, w, h, ax, ay) {
  if (refused(app, w, h)) return false;
  const { width: W, height: H } = app.compositor;
  const o = canvasOffset(W, H, w, h, ax, ay);
  return applyStep(app, `Canvas size ${w}×${h}`, w, h, {
    redo: (layer) => placeLayer(app, layer, w, h, o.x, o.y),
    undo: (layer) => placeLayer(app, layer, W, H, -o.x, -o.y),
  });
}

// Records the step with how it moves one layer each way (the history applies that to layers added
// later, when it undoes or redoes the step), then takes every layer and the document to w × h.
function applyStep(app, label, w, h, reshape) {
  app.history.pushDocument(app.layers, label, reshape);
  for (const layer of app.layers) reshape.redo(layer);
  app.compositor.resize(w, h);
  app.onDocumentResized();
  return true;
}

function flipLayer(app, layer, m) {
  app.compositor.blitTransform(layer.target.texture, layer.ensurePreviewTarget(), m);
  layer.commitPreview();
  layer.cancelPreview();
}

// The layer drawn through m into a new w × h target, which replaces its own.
function redrawLayer(app, layer, m, w, h) {
  const t = app.compositor.makeTarget(w, h);
  app.compositor.blitTransform(layer.target.texture, t, m);
  layer.replaceTarget(t);
}

// The layer's pixels placed with their top-left corner at (x, y) of a new w × h target.
function placeLayer(app, layer, w, h, x, y) {
  const t = app.compositor.makeTarget(w, h);
  const from = layer.target;
  app.brushEngine.blitInto(t, from.texture, x, y, from.width, from.height);
  layer.replaceTarget(t);
}
