// The effect dialog: an effect without parameters applies at once; the others get a modal
// dialog with one slider per parameter, previewed live on the active layer. The dialog is modal
// for the person, but an agent goes on editing meanwhile: the preview follows the layer's pixels
// (`refresh`), and Apply runs the effect on the pixels as they are then.
import { setMnemonic } from '../shell/mnemonics.js';
import { applyEffect } from './runner.js';
import { busyWhen, BUSY_TEXT, isBusyWork } from '../app/busy.js';
import {
  CLOSED_BECAUSE, appliedStatus, captionMnemonics, closedAsCancelText, defaultParams, dialogTitle, previewLoss,
} from './rules.js';

// Apply and Cancel carry these letters.
const BUTTON_LETTERS = ['a', 'c'];

export class EffectDialog {
  constructor(app, doc = document) {
    this.app = app;
    this.doc = doc;
    this.dialog = doc.getElementById('effect-dialog');
    this.title = doc.getElementById('effect-title');
    this.paramsBox = doc.getElementById('effect-params');
    this.effect = null;
    this.params = {};
    this.scopeSelection = null;
    // The layer being previewed and the document size then: the dialog stays with that layer
    // even when another one becomes active.
    this.layer = null;
    this.openSize = { width: 0, height: 0 };
    this.previews = 0;
    this._frame = 0;
    this._runFrame = () => {
      this._frame = 0;
      this.preview();
    };
    doc.getElementById('effect-apply').addEventListener('click', () => this.apply());
    doc.getElementById('effect-cancel').addEventListener('click', () => this.cancel());
    // Escape: the dialog must not just close and leave the preview over an unchanged layer.
    this.dialog.addEventListener('cancel', (event) => {
      event.preventDefault();
      this.cancel();
    });
    // Any other way the dialog closes while editing counts as Cancel too. The event comes a
    // task late: a dialog opened again meanwhile is open and stays so.
    this.dialog.addEventListener('close', () => {
      if (this.effect && !this.dialog.open) this.cancel();
    });
  }

  open(effect) {
    const app = this.app;
    // A lost GPU context would preview nothing and apply nothing: the menu reports the loss.
    app.compositor.requireContext();
    const layer = app.activeLayer();
    if (!layer) return;
    this.scopeSelection = app.selection ?? null;
    this.effect = effect;
    this.params = defaultParams(effect);
    const scoped = !!this.scopeSelection;
    if (effect.params.length === 0) {
      this.effect = null;
      const selection = this.scopeSelection;
      this.scopeSelection = null;
      const { width, height } = app.compositor;
      // A promise when the cue is shown first; its failure is reported by the caller.
      return busyWhen(isBusyWork(width, height), BUSY_TEXT.effect, () => {
        applyEffect(app, effect, {}, selection);
        app.toast(appliedStatus(scoped));
      });
    }
    this.layer = layer;
    this.openSize = { width: app.compositor.width, height: app.compositor.height };
    this.title.textContent = dialogTitle(effect, scoped);
    this.paramsBox.replaceChildren();
    const letters = captionMnemonics(effect.params.map((p) => p.label), BUTTON_LETTERS);
    effect.params.forEach((p, i) => this.paramsBox.append(this._paramRow(p, letters[i])));
    if (!this.dialog.open) this.dialog.showModal();
    this.preview();
  }

  _paramRow(p, letter) {
    const doc = this.doc;
    const label = doc.createElement('label');
    const caption = doc.createElement('span');
    caption.className = 'effect-caption';
    caption.textContent = p.label;
    const slider = doc.createElement('input');
    slider.type = 'range';
    slider.min = String(p.min);
    slider.max = String(p.max);
    slider.step = String(p.step);
    slider.value = String(p.value);
    slider.dataset.key = p.key;
    const output = doc.createElement('output');
    output.textContent = slider.value;
    slider.addEventListener('input', () => {
      this.params[p.key] = parseFloat(slider.value);
      output.textContent = slider.value;
      this.schedulePreview();
    });
    label.append(caption, slider, output);
    if (letter) setMnemonic(label, letter);
    return label;
  }

  // Slider events can come many times a frame: they share the next frame's one preview. The
  // redraw request comes after that frame's preview was queued, so it shows it.
  schedulePreview() {
    const win = this.doc.defaultView;
    if (!this._frame) this._frame = win.requestAnimationFrame(this._runFrame);
    this.app.requestRender();
  }

  _dropPendingPreview() {
    if (!this._frame) return false;
    this.doc.defaultView.cancelAnimationFrame(this._frame);
    this._frame = 0;
    return true;
  }

  // The previewed layer while it is still in the document at the size the dialog opened with.
  _liveLayer() {
    return this.effect && !this._loss() ? this.layer : null;
  }

  _loss() {
    const { layers, compositor } = this.app;
    return previewLoss(layers.includes(this.layer), compositor, this.openSize);
  }

  preview() {
    const layer = this._liveLayer();
    if (!layer) return;
    this.app.effects.preview(layer, this.effect, this.params, this.scopeSelection);
    this.previews++;
    this.app.requestRender();
  }

  // Something other than the dialog (an agent's call) may have changed the document: the preview
  // is drawn again from the layer's pixels, or, when the layer or the document size has gone, the
  // dialog closes as Cancel and says why.
  refresh() {
    if (!this.effect) return;
    const loss = this._loss();
    if (loss) {
      this.closeAsCancel(loss);
      return;
    }
    this._dropPendingPreview();
    this.preview();
  }

  // For a caller about to replace the document.
  documentReplaced() {
    if (this.effect) this.closeAsCancel(CLOSED_BECAUSE.replaced);
  }

  closeAsCancel(why) {
    const text = closedAsCancelText(this.effect, why);
    this.cancel();
    this.app.toast(text);
  }

  // The effect is run again on the layer's pixels as they are now, so an edit made while the
  // dialog was open stays under it; unchanged pixels give the preview's result.
  apply() {
    const loss = this.effect && this._loss();
    if (loss) {
      this.closeAsCancel(loss);
      return;
    }
    this._dropPendingPreview();
    if (this.effect) {
      try {
        applyEffect(this.app, this.effect, this.params, this.scopeSelection, this.layer);
      } catch (err) {
        // A failed run (a lost GPU context) wrote nothing and left no entry.
        this.closeAsCancel(err.message);
        return;
      }
    }
    this._close();
  }

  cancel() {
    this._dropPendingPreview();
    if (this.layer) this.layer.cancelPreview();
    this.app.requestRender();
    this._close();
  }

  _close() {
    this.effect = null;
    this.layer = null;
    this.scopeSelection = null;
    this.app.effects.releaseMask();
    if (this.dialog.open) this.dialog.close();
  }
}
