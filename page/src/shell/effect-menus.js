// The Adjust and Effects menus, one entry per effect of the catalogue.
import { byId, el } from './dom.js';

// Names and categories in menu order, for when the effect catalogue is not loaded.
export const effectMenuEntries = Object.freeze([
  { id: 'brightness-contrast', category: 'adjust', name: 'Brightness / Contrast…' },
  { id: 'hue-saturation', category: 'adjust', name: 'Hue / Saturation…' },
  { id: 'gaussian-blur', category: 'effect', name: 'Gaussian Blur…' },
  { id: 'pixelate', category: 'effect', name: 'Pixelate…' },
  { id: 'invert', category: 'adjust', name: 'Invert colours' },
  { id: 'grayscale', category: 'adjust', name: 'Black and white' },
  { id: 'sepia', category: 'adjust', name: 'Sepia' },
]);

// openEffect(entry) may throw or reject; report(err) shows the failure.
export function fillEffectMenus(catalogue, openEffect, report) {
  const adjust = byId('adjust-menu');
  const effects = byId('effects-menu');
  for (const entry of catalogue) {
    const button = el('button', { type: 'button', 'data-effect': entry.id }, entry.name);
    button.addEventListener('click', () => {
      try {
        const result = openEffect(entry);
        if (result && typeof result.then === 'function') result.then(undefined, report);
      } catch (err) {
        report(err);
      }
    });
    (entry.category === 'adjust' ? adjust : effects).append(button);
  }
}
