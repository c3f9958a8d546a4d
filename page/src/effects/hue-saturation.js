import { adjustmentFragment, defineEffect, hsvGlsl, param } from './glsl.js';

export const hueSaturation = defineEffect({
  id: 'hue-saturation',
  category: 'adjust',
  name: 'Hue / Saturation…',
  params: [
    param('uHue', 'Hue shift', -180, 180, 1, 0),
    param('uSaturation', 'Saturation', 0, 2, 0.01, 1),
    param('uValue', 'Lightness', 0, 2, 0.01, 1),
  ],
  fragment: adjustmentFragment(
    'uniform float uHue;\nuniform float uSaturation;\nuniform float uValue;',
    `vec3 hsv = rgb2hsv(c);
  hsv.x = fract(hsv.x + uHue / 360.0);
  hsv.y = clamp(hsv.y * uSaturation, 0.0, 1.0);
  hsv.z = clamp(hsv.z * uValue, 0.0, 1.0);
  c2 = hsv2rgb(hsv);`,
    hsvGlsl,
  ),
});
