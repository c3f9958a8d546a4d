import { adjustmentFragment, defineEffect } from './glsl.js';

export const sepia = defineEffect({
  id: 'sepia',
  category: 'adjust',
  name: 'Sepia',
  fragment: adjustmentFragment(
    '',
    `c2 = clamp(vec3(
    dot(c, vec3(0.393, 0.769, 0.189)),
    dot(c, vec3(0.349, 0.686, 0.168)),
    dot(c, vec3(0.272, 0.534, 0.131))), 0.0, 1.0);`,
  ),
});
