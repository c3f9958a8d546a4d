// The App's copy, cut and paste, the paste-size question and the window's paste listener.
import { Layer } from '../engine/layer.js';
import { resizeCanvas } from '../app/transforms.js';
import { maxTextureSize } from '../app/app.js';
import { disposeLayer } from '../app/layer-dispose.js';
import { asOwnWork } from '../app/own-work.js';
import { MAX_SIDE } from '../app/transform-math.js';
import { pasteNeeds } from '../app/memory-rules.js';
import { MemoryRefusal, memoryShortfall } from '../app/steps.js';
import { isEditableTarget } from '../shell/shortcuts.js';
import { anyDialogOpen, askModal } from '../shell/dom.js';
import { failureText } from '../shell/actions.js';
import {
  readLayerRegion, readMergedRegion, isRegionEmpty, eraseSelectionPixels, drawRegion, blankDocumentBackground,
} from './region.js';
import { SystemClipboard } from './system-clipboard.js';
import { pasteEnlargement, pastePlacement, pasteSizeQuestion } from './paste-rules.js';

export const NOTHING_TO_COPY = 'Nothing to copy — make a selection first (S, K or W)';
export const COPY_FAILED = 'Copy failed — the selection is empty';
export const NO_CLIPBOARD_IMAGE = 'No clipboard image available — copy an image, or allow clipboard access and try again';
export const PASTED = 'Pasted — drag to position, merge down when placed';
// A cut where the active layer holds nothing under the selection: what was copied instead.
export const nothingCutText = (layerName, size, fromMerged) =>
  `Nothing cut — the layer "${layerName}" is empty in the selection; ` +
  (fromMerged ? `copied ${size} from the merged picture instead` : `copied ${size} of transparent pixels`);
const WHITE = { r: 1, g: 1, b: 1, a: 1 };
const regionSize = (region) => `${region.w} × ${region.h}`;

// Shows the paste-size dialog and gives the value of the button that closed it ("cancel" for Escape).
function askPasteSize(doc, message) {
  const dialog = doc.getElementById('paste-size-dialog');
  if (!dialog) return Promise.resolve('cancel');
  doc.getElementById('paste-size-message').textContent = message;
  return askModal(dialog);
}

export function installClipboard(app, doc = document) {
  app.systemClipboard = new SystemClipboard();
  app._pastePending = false;

  app.blankCanvasBackground = function blankCanvasBackground() {
    return blankDocumentBackground(this.compositor, this.layers);
  };

  // The selection into the clipboard, without the message: { region, fellBack, layerEmpty }, or
  // null after saying why not. layerEmpty: the active layer has nothing under the selection.
  // On a lost GPU context there is nothing to copy from, selection or not: the loss is the answer.
  function takeCopy(app, merged) {
    app.compositor.requireContext();
    const layer = app.activeLayer();
    if (!layer) return null;
    const sel = app.selection;
    if (!sel) {
      app.toast(NOTHING_TO_COPY);
      return null;
    }
    const c = app.compositor;
    let region;
    let fellBack = false;
    let layerEmpty = false;
    if (merged) {
      region = readMergedRegion(c, app.layers, sel);
      app.requestRender();
    } else {
      region = readLayerRegion(c, layer, sel);
      layerEmpty = !!region && isRegionEmpty(region);
      if (layerEmpty) {
        const under = readMergedRegion(c, app.layers, sel);
        app.requestRender();
        if (under && !isRegionEmpty(under)) {
          region = under;
          fellBack = true;
        }
      }
    }
    if (!region) {
      app.toast(COPY_FAILED);
      return null;
    }
    app.clipboard = region;
    app.systemClipboard.copied();
    return { region, fellBack, layerEmpty };
  }

  app.copySelection = function copySelection({ merged = false } = {}) {
    const copy = takeCopy(this, merged);
    if (!copy) return false;
    const size = regionSize(copy.region);
    if (merged) this.toast(`Copied merged ${size}`);
    else this.toast(copy.fellBack ? `Copied ${size} (merged — active layer was empty here)` : `Copied ${size}`);
    return true;
  };

  // Copy, then erase the selection from the active layer. Where that layer has nothing under the
  // selection the copy stays (of the merged picture when it shows anything there), but nothing is
  // erased and no step recorded, and the message says so. Gives { copied, cut }.
  app.cutSelection = function cutSelection() {
    const layer = this.activeLayer();
    const copy = layer ? takeCopy(this, false) : null;
    if (!copy) return { copied: false, cut: false };
    if (copy.layerEmpty) {
      this.toast(nothingCutText(layer.name, regionSize(copy.region), copy.fellBack));
      return { copied: true, cut: false };
    }
    this.history.push(layer, 'Cut');
    eraseSelectionPixels(this.brushEngine, layer, this.selection);
    this.toast(`Cut ${regionSize(copy.region)}`);
    this.requestRender();
    return { copied: true, cut: true };
  };

  // given: absent = read the system clipboard, a blob = that image, null = the in-app copy only.
  // blankCanvas: the answer to the paste-size question given beforehand ('resize' or 'crop'), so
  // that nobody is asked (an agent's paste); absent, a person is asked. Gives what became of it:
  // { pasted, enlarged, cropped }, or { pasted: false, busy: true } while another paste waits. A
  // paste this machine's free memory cannot hold throws a MemoryRefusal before anything changes.
  app.pasteClipboard = async function pasteClipboard(given, { blankCanvas } = {}) {
    if (this._pastePending) return { pasted: false, busy: true };
    this._pastePending = true;
    try {
      // A paste of a large image holds the thread for a while (see own-work.js).
      return await asOwnWork(() => this.pasteClipboardImage(given, { blankCanvas }));
    } finally {
      this._pastePending = false;
    }
  };

  app.pasteClipboardImage = async function pasteClipboardImage(given, { blankCanvas } = {}) {
    this.compositor.requireContext();
    const none = { pasted: false, enlarged: false, cropped: false };
    const L = this.layers;
    const C = this.clipboard;
    const R = await this.systemClipboard.resolve(C, given);
    if (this.layers !== L || this.clipboard !== C) return none;
    if (!R) {
      this.toast(NO_CLIPBOARD_IMAGE);
      return none;
    }
    const c = this.compositor;
    let W = c.width;
    let H = c.height;
    const { w, h } = R;
    let resize = false;
    let blank = null;
    // Only a size the document can take is offered.
    const limit = Math.min(MAX_SIDE, maxTextureSize(c));
    const question = w > W || h > H ? pasteSizeQuestion(w, h, W, H, limit) : null;
    if (question) {
      blank = this.blankCanvasBackground();
      if (blank === 'none' || blank === 'white') {
        const answer = blankCanvas ?? (await askPasteSize(doc, question));
        if (answer !== 'resize' && answer !== 'crop') return none;
        if (this.layers !== L || this.clipboard !== C || c.width !== W || c.height !== H) return none;
        resize = answer === 'resize';
      }
    }
    const to = resize ? pasteEnlargement(w, h, W, H, limit) : { w: W, h: H };
    const refusal = memoryShortfall(this, 'Pasting', pasteNeeds({
      layers: L.length, width: W, height: H, toWidth: to.w, toHeight: to.h, regionWidth: w, regionHeight: h,
    }));
    if (refusal) throw new MemoryRefusal(refusal);
    const layer = new Layer(c, 'Pasted');
    const activeBefore = this.activeIndex;
    this.layers.push(layer);
    this.activeIndex = this.layers.length - 1;
    // A paste that does not happen leaves no empty layer behind.
    const withdraw = () => {
      this.layers.splice(this.layers.indexOf(layer), 1);
      disposeLayer(layer);
      this.activeIndex = activeBefore;
    };
    if (resize) {
      if (!resizeCanvas(this, to.w, to.h, 0, 0)) {
        // Refused (its toast says why): nothing is pasted, and the refusal stays on show.
        withdraw();
        return none;
      }
      W = c.width;
      H = c.height;
      if (blank === 'white') this.brushEngine.fillRect(this.layers[0], 0, 0, W, H, WHITE);
      this.zoomToFit();
    }
    const { x, y } = pastePlacement(R, this.lastPointer, W, H);
    try {
      this.history.push(layer, 'Paste');
    } catch (err) {
      withdraw();
      throw err;
    }
    drawRegion(this.brushEngine, layer, R, x, y);
    this.setSelection({ x, y, w, h, mask: R.mask ? R.mask.slice() : null });
    this.layersPanel?.render();
    this.requestRender();
    this.toast(PASTED);
    this.afterPaste?.();
    return { pasted: true, enlarged: resize, cropped: w > W || h > H };
  };
}

// Paste events outside text fields and dialogs paste into the document. Without an image file in
// the event the system clipboard is read directly: this engine's paste events may not carry
// another program's image.
export function installPasteListener(app, win = window) {
  win.addEventListener('paste', (e) => {
    if (isEditableTarget(e.target) || anyDialogOpen()) return;
    e.preventDefault();
    const items = e.clipboardData ? Array.from(e.clipboardData.items) : [];
    const item = items.find((i) => i.kind === 'file' && i.type.startsWith('image/'));
    const file = item ? item.getAsFile() : null;
    app.pasteClipboard(file ?? undefined).catch((err) => app.toast(failureText(err)));
  });
}
