// Whole-document transforms: flips, rotations, image resize and canvas size. A resize or a canvas
// size records a document snapshot; a flip or a rotation records none, as its inverse undoes it
// exactly. All pixel work stays on the GPU. A size the document cannot take is
// refused with a toast and false, before anything is recorded or changed.
import * as THREE from 'three';
import {
  UV_MATRICES, TRANSFORM_LABELS, IDENTITY, isRotation, canvasOffset, documentSizeError,
} from './transform-math.js';
import { maxTextureSize } from './app.js';
import { CHECKED, drainOrRefuse, HOLD_THREAD, requireMemory } from './steps.js';
import { transformNeeds } from './memory-rules.js';

const matrix3 = (rows) => new THREE.Matrix3().set(...rows);

function refused(app, w, h) {
  const error = documentSizeError(w, h, maxTextureSize(app.compositor));
  if (error) app.toast(error);
  return error !== null;
}

export function transformDocument(app, kind) {
  return drainOrRefuse(app, transformSteps(app, kind));
}

// The transform as steps (see steps.js).
export function* transformSteps(app, kind) {
  const rows = UV_MATRICES[kind];
  if (!rows) throw new Error(`Unknown transform: ${kind}`);
  const { compositor } = app;
  const W = compositor.width;
  const H = compositor.height;
  const m = matrix3(rows);
  if (isRotation(kind)) {
    if (refused(app, H, W)) return false;
    requireMemory(app, 'Rotating the image', transformNeeds({ layers: app.layers.length, width: W, height: H, toWidth: H, toHeight: W }));
    const back = m.clone().invert();
    return yield* documentSteps(app, TRANSFORM_LABELS[kind], H, W, {
      redo: (layer) => redrawLayer(app, layer, m, H, W),
      undo: (layer) => redrawLayer(app, layer, back, W, H),
    }, (layer) => drawnThrough(app, layer, m, H, W), false);
  }
  // A flip is its own inverse and keeps the size.
  requireMemory(app, 'Flipping the image', transformNeeds({ layers: app.layers.length, width: W, height: H }));
  const flip = (layer) => flipLayer(app, layer, m);
  return yield* documentSteps(app, TRANSFORM_LABELS[kind], W, H, { undo: flip, redo: flip },
    (layer) => drawnThrough(app, layer, m, W, H), false);
}

export function resizeImage(app, w, h) {
  return drainOrRefuse(app, resizeImageSteps(app, w, h));
}

export function* resizeImageSteps(app, w, h) {
  if (refused(app, w, h)) return false;
  const { width: W, height: H } = app.compositor;
  requireMemory(app, 'Resizing the image', transformNeeds({ layers: app.layers.length, width: W, height: H, toWidth: w, toHeight: h, snapshot: true }));
  const m = matrix3(IDENTITY);
  return yield* documentSteps(app, `Resize to ${w}×${h}`, w, h, {
    redo: (layer) => redrawLayer(app, layer, m, w, h),
    undo: (layer) => redrawLayer(app, layer, m, W, H),
  }, (layer) => drawnThrough(app, layer, m, w, h));
}

// (ax, ay): anchor as fractions 0, 0.5 or 1 of the free width and height.
export function resizeCanvas(app, w, h, ax, ay) {
  return drainOrRefuse(app, resizeCanvasSteps(app, w, h, ax, ay));
}

export function* resizeCanvasSteps(app, w, h, ax, ay) {
  if (refused(app, w, h)) return false;
  const { width: W, height: H } = app.compositor;
  requireMemory(app, 'Changing the canvas size', transformNeeds({ layers: app.layers.length, width: W, height: H, toWidth: w, toHeight: h, snapshot: true }));
  const o = canvasOffset(W, H, w, h, ax, ay);
  return yield* documentSteps(app, `Canvas size ${w}×${h}`, w, h, {
    redo: (layer) => placeLayer(app, layer, w, h, o.x, o.y),
    undo: (layer) => placeLayer(app, layer, W, H, -o.x, -o.y),
  }, (layer) => placed(app, layer, w, h, o.x, o.y));
}

export const TRANSFORM_OVERTAKEN = 'The document was not transformed: its layers were changed in the window while it ran';

// With `keepSnapshot`, every layer's snapshot is taken first, one a step, while the document stays
// as it was: frames and the person between those steps see it whole, and a layer changed or added
// meanwhile ends the steps with nothing changed. Then the layers are replaced one at a time (drawn
// into a new w × h target, the old one freed at once), so that the work holds about one layer
// beyond the document and its snapshots. Those steps keep the thread (HOLD_THREAD): nobody sees
// or edits a document half transformed. A failure among them turns the layers already replaced
// back (from their snapshots, or through the inverse), so the document is as it was. The step is
// recorded with how it moves one layer each way (the history applies `reshape` to layers added
// later, or to every layer when no snapshot was kept). The callers' checks come before it.
function* documentSteps(app, label, w, h, reshape, drawn, keepSnapshot = true) {
  yield CHECKED;
  const { compositor, history } = app;
  compositor.dropSpareTargets();
  const layers = [...app.layers];
  const before = layers.map((layer) => [layer.target, compositor.writes.stampOf(layer.target)]);
  const snapshot = { width: compositor.width, height: compositor.height, layers: [] };
  const replaced = [];
  let kept = false;
  try {
    if (keepSnapshot) {
      for (const layer of layers) {
        snapshot.layers.push(history.snapshotLayer(layer));
        yield;
      }
    }
    const same = app.layers.length === layers.length && layers.every((layer, i) => app.layers[i] === layer &&
      layer.target === before[i][0] && compositor.writes.stampOf(layer.target) === before[i][1]);
    if (!same) throw new Error(TRANSFORM_OVERTAKEN);
    compositor.dropWorkTargets();
    for (const layer of layers) {
      layer.replaceTarget(drawn(layer));
      replaced.push(layer);
      yield HOLD_THREAD;
    }
    if (keepSnapshot) history.pushDocument(layers, label, reshape, snapshot);
    else history.pushInverse(label, reshape, { before: { width: snapshot.width, height: snapshot.height }, after: { width: w, height: h } });
    kept = true;
  } finally {
    if (!kept) {
      for (const [i, layer] of [...replaced.entries()].reverse()) {
        if (keepSnapshot) restoreLayer(app, layer, snapshot.layers[i]);
        else reshape.undo(layer);
      }
      history.recycle(snapshot.layers);
      // The last frame shown is the document as it is again.
      if (replaced.length > 0) app.requestRender();
    }
  }
  if (w !== compositor.width || h !== compositor.height) {
    compositor.resize(w, h);
    app.onDocumentResized();
  } else {
    app.setSelection(null);
    app.requestRender();
  }
  return true;
}

// A layer given back the pixels and size of its snapshot.
function restoreLayer(app, layer, snap) {
  const t = app.compositor.makeTarget(snap.width, snap.height);
  app.compositor.writePixels(t, snap.pixels);
  layer.replaceTarget(t);
}

function flipLayer(app, layer, m) {
  app.compositor.blitTransform(layer.target.texture, layer.ensurePreviewTarget(), m);
  layer.commitPreview();
  layer.cancelPreview();
}

// The layer drawn through m into a new w × h target.
function drawnThrough(app, layer, m, w, h) {
  const t = app.compositor.makeTarget(w, h);
  app.compositor.blitTransform(layer.target.texture, t, m);
  return t;
}

function redrawLayer(app, layer, m, w, h) {
  layer.replaceTarget(drawnThrough(app, layer, m, w, h));
}

// The layer's pixels placed with their top-left corner at (x, y) of a new w × h target.
function placed(app, layer, w, h, x, y) {
  const t = app.compositor.makeTarget(w, h);
  const from = layer.target;
  app.brushEngine.blitInto(t, from.texture, x, y, from.width, from.height);
  return t;
}

function placeLayer(app, layer, w, h, x, y) {
  layer.replaceTarget(placed(app, layer, w, h, x, y));
}
