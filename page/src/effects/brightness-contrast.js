import { adjustmentFragment, defineEffect, param } from './glsl.js';

export const brightnessContrast = defineEffect({
  id: 'brightness-contrast',
  category: 'adjust',
  name: 'Brightness / Contrast…',
  params: [param('uBrightness', 'Brightness', -1, 1, 0.01, 0), param('uContrast', 'Contrast', 0, 3, 0.01, 1)],
  fragment: adjustmentFragment(
    'uniform float uBrightness;\nuniform float uContrast;',
    'c2 = clamp((c - 0.5) * uContrast + 0.5 + uBrightness, 0.0, 1.0);',
  ),
});
