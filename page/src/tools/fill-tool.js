// Paint bucket: a contiguous or global fill through the native core, written straight into the layer.
import { bucketFilled } from '../core/native-core.js';
import { activeSelection, selectionContains } from './selection-access.js';
import { colorBytes, documentPixel } from './geometry.js';
import { isBusyWork, withBusy } from '../app/busy.js';

export const OUTSIDE_SELECTION = 'Click point is outside the selection';
export const FILLING = 'Filling…';

export class FillTool {
  constructor(app, manager) {
    this.app = app;
    this.manager = manager;
    // The last fill: on a large layer it runs once the busy cue is on screen; this settles when
    // it has, rejecting with its failure.
    this.pending = Promise.resolve();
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
    const colour = colorBytes(app.color());
    const tolerance = state.fillTolerance;
    const fill = () => {
      // The layer may have gone while the cue was being drawn.
      if (!app.layers.includes(layer)) return;
      const before = compositor.readPixels(layer.target);
      // A failing core call throws here, before anything is recorded or written.
      const filled = bucketFilled(before, compositor.width, compositor.height, x, y, colour, tolerance, global, selection);
      // The bytes just read are the undo snapshot: no second readback.
      app.history.push(layer, global ? 'Fill (global)' : 'Fill', before);
      compositor.writePixels(layer.target, filled);
      // Uploaded: the reply's memory serves the next readback.
      compositor.bytes?.give(filled);
      app.requestRender();
    };
    this.pending = Promise.resolve();
    if (!isBusyWork(compositor.width, compositor.height)) {
      fill();
      return;
    }
    // A large layer takes long enough to want the busy cue. Failures reach the status bar, and
    // whoever awaits `pending` (automation) gets them too.
    const work = withBusy(FILLING, fill);
    work.catch((err) => {
      console.error(String(err));
      app.toast(err.message);
    });
    this.pending = work;
  }
}
