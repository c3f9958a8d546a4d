// The twelve layer blend modes: display names (index = layer.blendMode) and the
// per-channel blend functions of the compositor's blend pass.

export const blendModeNames = Object.freeze([
  'Normal',
  'Multiply',
  'Screen',
  'Overlay',
  'Darken',
  'Lighten',
  'Difference',
  'Additive',
  'Color Burn',
  'Color Dodge',
  'Exclusion',
  'Negation',
]);

// b = backdrop colour, s = source colour, both straight 0..1. Unknown modes blend as Normal.
export const blendModeGlsl = /* glsl */ `
float ovl(float b, float s) {
  return b < 0.5 ? 2.0 * b * s : 1.0 - 2.0 * (1.0 - b) * (1.0 - s);
}
vec3 blendMode(int mode, vec3 b, vec3 s) {
  if (mode == 1) return b * s;
  if (mode == 2) return 1.0 - (1.0 - b) * (1.0 - s);
  if (mode == 3) return vec3(ovl(b.r, s.r), ovl(b.g, s.g), ovl(b.b, s.b));
  if (mode == 4) return min(b, s);
  if (mode == 5) return max(b, s);
  if (mode == 6) return abs(b - s);
  if (mode == 7) return min(b + s, vec3(1.0));
  if (mode == 8) return 1.0 - min(vec3(1.0), (1.0 - b) / max(s, vec3(0.0001)));
  if (mode == 9) return min(vec3(1.0), b / max(1.0 - s, vec3(0.0001)));
  if (mode == 10) return b + s - 2.0 * b * s;
  if (mode == 11) return 1.0 - abs(1.0 - b - s);
  return s;
}
`;
