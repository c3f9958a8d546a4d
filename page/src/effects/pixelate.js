// Cells are counted from the texture origin, the document's bottom-left corner; with an even
// cell size the centre falls between four pixels and the bilinear sample is their average.
import { defineEffect, effectHeader, param } from './glsl.js';

export const pixelate = defineEffect({
  id: 'pixelate',
  category: 'effect',
  name: 'Pixelate…',
  params: [param('uCell', 'Cell size (px)', 2, 64, 1, 8)],
  fragment: `${effectHeader}
uniform float uCell;
void main() {
  vec2 cell = uTexel * uCell;
  gl_FragColor = texture2D(uTex, (floor(vUv / cell) + 0.5) * cell);
}
`,
});
