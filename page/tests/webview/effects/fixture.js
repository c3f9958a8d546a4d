// A small document with known pixels on the shared App, and the effect dialog's markup
// taken from the page, with an EffectDialog of its own.
import pageHtml from '../../../index.html';
import { EffectDialog } from '../../../src/effects/dialog.js';
import { freshDocument } from '../app/fixture.js';

export const W = 24;
export const H = 20;

// Deterministic premultiplied pixels, bottom row first: opaque, half-transparent, clear and
// saturated primaries, so every branch of the formulas is reached.
export function knownPixels(w = W, h = H) {
  const px = new Uint8Array(w * h * 4);
  let seed = 12345;
  const rnd = () => {
    seed = (seed * 1103515245 + 12345) >>> 0;
    return (seed >>> 8) & 255;
  };
  const primaries = [[255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 255], [0, 0, 0]];
  for (let i = 0; i < w * h; i++) {
    const kind = i % 7;
    const a = kind === 0 ? 0 : kind === 1 ? 128 : kind === 2 ? 37 : 255;
    const straight = kind === 3 ? primaries[(i / 7 | 0) % primaries.length] : [rnd(), rnd(), rnd()];
    for (let k = 0; k < 3; k++) px[i * 4 + k] = Math.round((straight[k] * a) / 255);
    px[i * 4 + 3] = a;
  }
  return px;
}

// A fresh document holding `pixels` in its one layer; returns the App and the layer.
export function documentWith(pixels = knownPixels(), w = W, h = H) {
  const app = freshDocument(w, h, 'transparent');
  const layer = app.activeLayer();
  app.compositor.writePixels(layer.target, pixels);
  return { app, layer };
}

let dialog = null;
export function effectDialog(app) {
  if (dialog) return dialog;
  const parsed = new DOMParser().parseFromString(pageHtml, 'text/html');
  document.body.append(document.importNode(parsed.getElementById('effect-dialog'), true));
  dialog = new EffectDialog(app);
  return dialog;
}

// Resolves at the next animation frame's callbacks (after those queued before it).
export const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

// Moves a slider as a person does: a new value and an input event.
export function slide(key, value) {
  const slider = document.querySelector(`#effect-params input[data-key="${key}"]`);
  slider.value = String(value);
  slider.dispatchEvent(new Event('input', { bubbles: true }));
  return slider;
}
