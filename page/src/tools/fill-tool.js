// Paint bucket: a contiguous or global fill through the native core, written straight into the layer.
import { bucketFilled } from '../core/native-core.js';
import { activeSelection, selectionContains } from './selection-access.js';
import { colorBytes, documentPixel } from './geometry.js';

export const OUTSIDE_SELECTION = 'Click point is outside the selection';

export class FillTool {
  constructor(app, manager) {
    this.app = app;
    this.manager = manager;
  }

  onDown(p) {
    const app = this.app;
    const layer = app.activeLayer();
    if (!layer) return;
    const { compositor, state } = app;
    const at = documentPixel(p, compositor.width, compositor.height);
    if (!at) return;
    const { x, y } = at;
    const selection = activeSelection(app);
    if (selection && !selectionContains(selection, x, y)) {
      app.toast(OUTSIDE_SELECTION);
      return;
    }
    const global = state.fillMode === 'global';
    const before = compositor.readPixels(layer.target);
    // A failing core call throws here, before anything is recorded or written.
    const filled = bucketFilled(before, compositor.width, compositor.height, x, y, colorBytes(app.color()),
      state.fillTolerance, global, selection);
    // The bytes just read are the undo snapshot: no second readback.
    app.history.push(layer, global ? 'Fill (global)' : 'Fill', before);
    compositor.writePixels(layer.target, filled);
    app.requestRender();
  }
}
