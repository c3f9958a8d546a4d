// Shader pieces every effect shares. Layer texels are premultiplied; colour adjustments
// work on the straight colour and multiply by the unchanged alpha again.

// The runner sets uTex to the source and uTexel to one document pixel in uv before each pass;
// uDir is the blur's pass direction.
export const effectHeader = /* glsl */ `
uniform sampler2D uTex;
uniform vec2 uTexel;
uniform vec2 uDir;
varying vec2 vUv;
vec3 unpremul(vec4 t) { return t.a > 0.0 ? t.rgb / t.a : vec3(0.0); }
`;

// Hue in turns (0..1). Greys give hue 0 and saturation 0.
export const hsvGlsl = /* glsl */ `
vec3 rgb2hsv(vec3 c) {
  const float eps = 1e-10;
  float v = max(c.r, max(c.g, c.b));
  float d = v - min(c.r, min(c.g, c.b));
  float s = d / (v + eps);
  float h;
  if (c.r >= c.g && c.r >= c.b) h = c.g >= c.b ? (c.g - c.b) / (6.0 * d + eps) : 1.0 - (c.b - c.g) / (6.0 * d + eps);
  else if (c.g >= c.b) h = 1.0 / 3.0 + (c.b - c.r) / (6.0 * d + eps);
  else h = 2.0 / 3.0 + (c.r - c.g) / (6.0 * d + eps);
  return vec3(h, s, v);
}
vec3 hsv2rgb(vec3 c) {
  vec3 k = clamp(abs(fract(c.x + vec3(1.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0) - 1.0, 0.0, 1.0);
  return c.z * mix(vec3(1.0), k, c.y);
}
`;

// A colour adjustment: `body` turns the straight colour c into c2; alpha stays as it was.
export function adjustmentFragment(uniforms, body, extra = '') {
  return `${effectHeader}${extra}${uniforms}
void main() {
  vec4 t = texture2D(uTex, vUv);
  vec3 c = unpremul(t);
  vec3 c2;
  ${body}
  gl_FragColor = vec4(c2 * t.a, t.a);
}
`;
}

// One catalogue entry, frozen whole: menus and automation share the very objects.
export function defineEffect({ params = [], ...fields }) {
  return Object.freeze({ ...fields, params: Object.freeze(params.map((p) => Object.freeze({ ...p }))) });
}

// key: the uniform it sets; value: the default.
export const param = (key, label, min, max, step, value) => ({ key, label, min, max, step, value });
