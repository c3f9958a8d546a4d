import { adjustmentFragment, defineEffect } from './glsl.js';

export const invert = defineEffect({
  id: 'invert', category: 'adjust', name: 'Invert colours', fragment: adjustmentFragment('', 'c2 = 1.0 - c;'),
});
