// The Colour section: swatch and popover, palette, custom colour, copyable read-outs.
import { COPY_FAILED, copyText } from './copy-text.js';
import { byId, el, onWindow } from './dom.js';

export const normalPalette = Object.freeze([
  '#000000', '#2b2b2b', '#555555', '#808080', '#aaaaaa', '#d4d4d4', '#ffffff', '#f3e9dc',
  '#7f1d1d', '#b91c1c', '#ef4444', '#f87171', '#fca5a5', '#9d174d', '#ec4899', '#f9a8d4',
  '#3e2723', '#5d4037', '#795548', '#8d6e63', '#a1887f', '#b08968', '#d2b48c', '#e6ccb2',
  '#854d0e', '#ca8a04', '#d97706', '#f59e0b', '#fbbf24', '#fde047', '#fef08a', '#fffbeb',
  '#14532d', '#166534', '#16a34a', '#4ade80', '#86efac', '#4d7c0f', '#84cc16', '#d9f99d',
  '#0c4a6e', '#0284c7', '#38bdf8', '#a5f3fc', '#1e3a8a', '#4f46e5', '#7c3aed', '#c4b5fd',
]);

export const chalkPalette = Object.freeze([
  '#ffffff', '#f2ede2', '#d9d4c9', '#a8a49a', '#6f6c65', '#3a3a3a', '#f9e4b7', '#ffe599',
  '#f9cb9c', '#f4a9a8', '#f6c8c8', '#e06666', '#b6d7a8', '#93c47d', '#a2c4c9', '#9fc5e8',
  '#b4a7d6', '#d5a6bd',
]);

const COPIED_MS = 1200;

// "#rrggbb" → {r, g, b} in 0..1, or null.
export function parseHex(text) {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(text);
  return m ? { r: parseInt(m[1], 16) / 255, g: parseInt(m[2], 16) / 255, b: parseInt(m[3], 16) / 255 } : null;
}

export function createColourPanel(app) {
  const popover = byId('color-popover');
  const withAlpha = (rgb) => ({ ...rgb, a: app.color().a });

  function showPalette(colours) {
    const grid = byId('palette');
    grid.replaceChildren();
    for (const hex of colours) {
      const swatch = el('button', { type: 'button', title: hex });
      swatch.style.background = hex;
      swatch.addEventListener('click', () => {
        app.setColor(withAlpha(parseHex(hex)));
        popover.hidden = true;
      });
      grid.append(swatch);
    }
  }

  byId('color-swatch').addEventListener('click', (event) => {
    event.stopPropagation();
    popover.hidden = !popover.hidden;
  });
  popover.addEventListener('click', (event) => event.stopPropagation());
  onWindow('click', () => {
    popover.hidden = true;
  });
  byId('color-input').addEventListener('input', (event) => {
    const rgb = parseHex(event.target.value);
    if (rgb) app.setColor(withAlpha(rgb));
  });
  const toast = (message) => app.toast(message);
  copyReadout('copy-hex', 'readout-hex', toast);
  copyReadout('copy-rgb', 'readout-rgb', toast);
  showPalette(normalPalette);

  return {
    showPalette,
    onBrushStyle(style) {
      const chalk = style === 'chalk';
      showPalette(chalk ? chalkPalette : normalPalette);
      app.toast(chalk ? 'Chalk — grainy strokes; palette restricted to chalk colours' : 'Smooth brush');
    },
  };
}

// A click copies the value; the copied mark shows only when the copy worked.
function copyReadout(rowId, valueId, toast) {
  const row = byId(rowId);
  let timer = 0;
  row.addEventListener('click', async (event) => {
    event.stopPropagation();
    if (!(await copyText(byId(valueId).textContent, { fallback: true }))) {
      toast(COPY_FAILED);
      return;
    }
    row.classList.add('copied');
    clearTimeout(timer);
    timer = setTimeout(() => row.classList.remove('copied'), COPIED_MS);
  });
}
