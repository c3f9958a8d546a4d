// Layer list actions of the App. Only Merge down is recorded in the history (as an operation).
import { releaseLayer } from './layer-dispose.js';
import { mergeNeeds } from './memory-rules.js';
import { memoryShortfall } from './steps.js';

export const LAYER_ACTIONS = ['add', 'dup', 'delete', 'up', 'down', 'merge'];

function swap(layers, i, j) {
  const t = layers[i];
  layers[i] = layers[j];
  layers[j] = t;
}

// Runs one action; an action that does not apply does nothing. The caller re-renders.
export function layerAction(app, action) {
  const a = app.activeLayer();
  const i = app.activeIndex;
  switch (action) {
    case 'add':
      app.addLayer();
      return;
    case 'dup': {
      if (!a) return;
      const copy = app.addLayer(`${a.name} copy`);
      copy.opacity = a.opacity;
      copy.blendMode = a.blendMode;
      app.compositor.blit(a.target.texture, copy.target);
      return;
    }
    case 'delete':
      if (!a || app.layers.length < 2) return;
      app.toolManager?.layerLeaving(a);
      app.layers.splice(i, 1);
      app.activeIndex = Math.max(0, i - 1);
      // Document entries may keep the layer for their restores; its preview is of no use to them.
      a.dropPreviewTarget();
      app.history.forgetLayer(a);
      releaseLayer(app, a);
      return;
    case 'up':
      if (!a || i >= app.layers.length - 1) return;
      swap(app.layers, i, i + 1);
      app.activeIndex = i + 1;
      return;
    case 'down':
      if (!a || i <= 0) return;
      swap(app.layers, i, i - 1);
      app.activeIndex = i - 1;
      return;
    case 'merge':
      if (!a || i <= 0) return;
      mergeDown(app, a, app.layers[i - 1]);
      return;
    default:
  }
}

// Blends `upper` into `lower` (through lower's preview, then a swap) and takes upper out of the list.
function mergeStep(app, upper, lower) {
  const { compositor } = app;
  const u = compositor.blendMat.uniforms;
  u.uDst.value = lower.target.texture;
  u.uSrc.value = upper.target.texture;
  u.uOpacity.value = upper.opacity;
  u.uMode.value = upper.blendMode;
  u.uOffsetUv.value.set(0, 0);
  compositor.fullPass(compositor.blendMat, lower.ensurePreviewTarget());
  lower.commitPreview();
  const at = app.layers.indexOf(upper);
  if (at >= 0) app.layers.splice(at, 1);
  app.activeIndex = app.layers.indexOf(lower);
}

// Why merging into `lower` cannot be held by this machine's free memory, or null.
export function mergeRefusal(app, lower) {
  const { width, height } = app.compositor;
  const p = lower.previewTarget;
  return memoryShortfall(app, 'Merging the layer down',
    mergeNeeds({ width, height, previewMissing: !p || p.width !== width || p.height !== height }));
}

// False (with the refusal shown) when the merge cannot be held; nothing changed then.
export function mergeDown(app, upper, lower) {
  const refusal = mergeRefusal(app, lower);
  if (refusal) {
    app.toast(refusal);
    return false;
  }
  const undoCopy = app.compositor.readPixels(lower.target);
  mergeStep(app, upper, lower);
  app.history.pushOp('Merge down', {
    layers: [upper, lower],
    bytes: 2 * undoCopy.length,
    undo() {
      app.compositor.writePixels(lower.target, undoCopy);
      app.layers.splice(app.layers.indexOf(lower) + 1, 0, upper);
      app.activeIndex = app.layers.indexOf(upper);
      app.layersPanel?.render();
    },
    redo() {
      mergeStep(app, upper, lower);
      app.layersPanel?.render();
    },
    // No dispose: the history releases `upper` once no entry holds it (see releaseLayer).
  });
  return true;
}
