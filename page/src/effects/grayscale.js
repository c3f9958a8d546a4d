import { adjustmentFragment, defineEffect } from './glsl.js';

// Rec. 709 luma of the straight colour.
export const grayscale = defineEffect({
  id: 'grayscale',
  category: 'adjust',
  name: 'Black and white',
  fragment: adjustmentFragment('', 'c2 = vec3(dot(c, vec3(0.2126, 0.7152, 0.0722)));'),
});
