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
    app.history.pushDocument(app.layers, TRANSFORM_LABELS[kind]);
    redrawInto(app, m, H, W);
    return true;
  }
  app.history.pushDocument(app.layers, TRANSFORM_LABELS[kind]);
  for (const layer of app.layers) {
    compositor.blitTransform(layer.target.texture, layer.ensurePreviewTarget(), m);
    layer.commitPreview();
    layer.cancelPreview();
  }
  app.setSelection(null);
  app.requestRender();
  return true;
}

// Every layer drawn through m into a new w × h target, which then replaces it.
function redrawInto(app, m, w, h) {
  const { compositor } = app;
  const targets = app.layers.map((layer) => {
    const t = compositor.makeTarget(w, h);
    compositor.blitTransform(layer.target.texture, t, m);
    return t;
  });
  replaceLayerTargets(app, targets, w, h);
}

export function resizeImage(app, w, h) {
  if (refused(app, w, h)) return false;
  app.history.pushDocument(app.layers, `Resize to ${w}×${h}`);
  redrawInto(app, matrix3(IDENTITY), w, h);
  return true;
}

// (ax, ay): anchor as fractions 0, 0.5 or 1 of the free width and height.
export function resizeCanvas(app, w, h, ax, ay) {
  if (refused(app, w, h)) return false;
  const { compositor, brushEngine } = app;
  const W = compositor.width;
  const H = compositor.height;
  app.history.pushDocument(app.layers, `Canvas size ${w}×${h}`);
  const o = canvasOffset(W, H, w, h, ax, ay);
  const targets = app.layers.map((layer) => {
    const t = compositor.makeTarget(w, h);
    brushEngine.blitInto(t, layer.target.texture, o.x, o.y, W, H);
    return t;
  });
  replaceLayerTargets(app, targets, w, h);
  return true;
}

export function replaceLayerTargets(app, targets, w, h) {
  app.compositor.resize(w, h);
  app.layers.forEach((layer, i) => {
    layer.dropPreviewTarget();
    layer.replaceTarget(targets[i]);
  });
  app.onDocumentResized();
}
