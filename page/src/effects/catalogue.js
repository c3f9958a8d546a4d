// The seven adjustments and effects, in menu order. Read by the Adjust and Effects menus
// and by automation.
import { brightnessContrast } from './brightness-contrast.js';
import { hueSaturation } from './hue-saturation.js';
import { gaussianBlur } from './gaussian-blur.js';
import { pixelate } from './pixelate.js';
import { invert } from './invert.js';
import { grayscale } from './grayscale.js';
import { sepia } from './sepia.js';

export const effectCatalogue = Object.freeze([
  brightnessContrast, hueSaturation, gaussianBlur, pixelate, invert, grayscale, sepia,
]);

export function effectById(id) {
  return effectCatalogue.find((e) => e.id === id) ?? null;
}
