// Separable blur: the runner draws it twice with one material, uDir (1, 0) then (0, 1).
// Summed on premultiplied texels, alpha included, so transparent neighbours add no dark fringe.
import { defineEffect, effectHeader, param } from './glsl.js';

export const gaussianBlur = defineEffect({
  id: 'gaussian-blur',
  category: 'effect',
  name: 'Gaussian Blur…',
  twoPass: true,
  params: [param('uRadius', 'Radius (px)', 0, 64, 0.5, 8)],
  fragment: `${effectHeader}
uniform float uRadius;
void main() {
  // Four taps a side reach uRadius pixels; fractional offsets are filtered bilinearly.
  vec2 step = uDir * uTexel * (uRadius / 4.0);
  vec4 sum = 0.227027 * texture2D(uTex, vUv);
  sum += 0.194595 * (texture2D(uTex, vUv + step) + texture2D(uTex, vUv - step));
  sum += 0.121622 * (texture2D(uTex, vUv + 2.0 * step) + texture2D(uTex, vUv - 2.0 * step));
  sum += 0.054054 * (texture2D(uTex, vUv + 3.0 * step) + texture2D(uTex, vUv - 3.0 * step));
  sum += 0.016216 * (texture2D(uTex, vUv + 4.0 * step) + texture2D(uTex, vUv - 4.0 * step));
  gl_FragColor = sum;
}
`,
});
