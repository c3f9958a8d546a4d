// The tool options strip: each control writes one value of the App's state.
import { byId } from './dom.js';

export const SIZE_MIN = 1;
export const SIZE_MAX = 250;

export const clampSize = (n) => Math.min(SIZE_MAX, Math.max(SIZE_MIN, n));

// Runs once at once, so the App's state takes the markup's default.
export function bindRange(id, outId, setter) {
  const input = byId(id);
  const out = outId ? byId(outId) : null;
  const apply = () => {
    const value = Number(input.value);
    setter(value);
    if (out) out.textContent = String(value);
  };
  input.addEventListener('input', apply);
  apply();
}

export function createSetBrushSize(app) {
  return function setBrushSize(n) {
    const size = clampSize(n);
    app.state.size = size;
    byId('size-input').value = String(size);
    byId('size-out').textContent = String(size);
  };
}

// onBrushStyle(style) is the colour panel's palette switch, when there is one.
export function bindToolOptions(app, { onBrushStyle } = {}) {
  const s = app.state;
  bindRange('alpha-input', null, (v) => {
    s.color.a = v;
  });
  bindRange('size-input', 'size-out', (v) => {
    s.size = v;
  });
  bindRange('hardness-input', 'hardness-out', (v) => {
    s.hardness = v / 100;
  });
  bindRange('flow-input', 'flow-out', (v) => {
    s.flow = v / 100;
  });
  bindRange('wand-tolerance', 'wand-tolerance-out', (v) => {
    s.wandTolerance = v;
  });
  bindRange('fill-tolerance', 'fill-tolerance-out', (v) => {
    s.fillTolerance = v;
  });
  for (const radio of document.querySelectorAll('input[name="fill-mode"]')) {
    radio.addEventListener('change', () => {
      if (radio.checked) s.fillMode = radio.value;
    });
  }
  const merged = byId('wand-sample-merged');
  merged.addEventListener('change', () => {
    s.wandSampleMerged = merged.checked;
  });
  const style = byId('brush-style');
  style.addEventListener('change', () => {
    s.brushStyle = style.value;
    if (onBrushStyle) onBrushStyle(style.value);
  });
}

export function bindDeselectButton(app) {
  byId('deselect-btn').addEventListener('click', () => app.setSelection(null));
}
