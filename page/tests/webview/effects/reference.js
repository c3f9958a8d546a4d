// JavaScript references of the effect formulas, in doubles, over premultiplied bytes
// (bottom row first, as render targets hold them), for comparing GPU output.

const unpremul = (t) => (t[3] > 0 ? [t[0] / t[3], t[1] / t[3], t[2] / t[3]] : [0, 0, 0]);
const clamp01 = (v) => Math.min(1, Math.max(0, v));
const fract = (v) => v - Math.floor(v);

function rgb2hsv([r, g, b]) {
  const eps = 1e-10;
  const v = Math.max(r, g, b);
  const d = v - Math.min(r, g, b);
  const s = d / (v + eps);
  let h;
  if (r >= g && r >= b) h = g >= b ? (g - b) / (6 * d + eps) : 1 - (b - g) / (6 * d + eps);
  else if (g >= b) h = 1 / 3 + (b - r) / (6 * d + eps);
  else h = 2 / 3 + (r - g) / (6 * d + eps);
  return [h, s, v];
}

function hsv2rgb([h, s, v]) {
  return [1, 2 / 3, 1 / 3].map((o) => v * (1 + (clamp01(Math.abs(fract(h + o) * 6 - 3) - 1) - 1) * s));
}

// Straight colour c (0..1) → adjusted straight colour, per effect id.
const adjustments = {
  'brightness-contrast': (c, p) => c.map((v) => clamp01((v - 0.5) * p.uContrast + 0.5 + p.uBrightness)),
  'hue-saturation': (c, p) => {
    const [h, s, v] = rgb2hsv(c);
    return hsv2rgb([fract(h + p.uHue / 360), clamp01(s * p.uSaturation), clamp01(v * p.uValue)]);
  },
  invert: (c) => c.map((v) => 1 - v),
  grayscale: (c) => {
    const l = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    return [l, l, l];
  },
  sepia: ([r, g, b]) => [
    0.393 * r + 0.769 * g + 0.189 * b,
    0.349 * r + 0.686 * g + 0.168 * b,
    0.272 * r + 0.534 * g + 0.131 * b,
  ].map(clamp01),
};

// Bilinear sample at uv with clamped edges; floats 0..1 per channel.
function sampler(px, w, h) {
  const texel = (x, y) => {
    const i = (Math.min(h - 1, Math.max(0, y)) * w + Math.min(w - 1, Math.max(0, x))) * 4;
    return [px[i] / 255, px[i + 1] / 255, px[i + 2] / 255, px[i + 3] / 255];
  };
  return (u, v) => {
    const x = u * w - 0.5;
    const y = v * h - 0.5;
    const x0 = Math.floor(x);
    const y0 = Math.floor(y);
    const fx = x - x0;
    const fy = y - y0;
    const a = texel(x0, y0);
    const b = texel(x0 + 1, y0);
    const c = texel(x0, y0 + 1);
    const d = texel(x0 + 1, y0 + 1);
    return a.map((_, k) => (a[k] * (1 - fx) + b[k] * fx) * (1 - fy) + (c[k] * (1 - fx) + d[k] * fx) * fy);
  };
}

const WEIGHTS = [0.227027, 0.194595, 0.121622, 0.054054, 0.016216];

function mapPixels(w, h, fn) {
  const out = new Float64Array(w * h * 4);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const v = fn((x + 0.5) / w, (y + 0.5) / h, (y * w + x) * 4);
      for (let k = 0; k < 4; k++) out[(y * w + x) * 4 + k] = v[k] * 255;
    }
  }
  return out;
}

function blurPass(px, w, h, radius, dx, dy) {
  const sample = sampler(px, w, h);
  const su = (dx / w) * (radius / 4);
  const sv = (dy / h) * (radius / 4);
  return mapPixels(w, h, (u, v) => {
    const sum = sample(u, v).map((c) => c * WEIGHTS[0]);
    for (let i = 1; i <= 4; i++) {
      const a = sample(u + i * su, v + i * sv);
      const b = sample(u - i * su, v - i * sv);
      for (let k = 0; k < 4; k++) sum[k] += WEIGHTS[i] * (a[k] + b[k]);
    }
    return sum;
  });
}

const toBytes = (f) => Uint8Array.from(f, (v) => Math.round(Math.min(255, Math.max(0, v))));

// The effect of premultiplied bytes `px` (w × h, bottom row first) → premultiplied 0..255 floats.
export function referenceEffect(id, params, px, w, h) {
  if (adjustments[id]) {
    return mapPixels(w, h, (u, v, i) => {
      const t = [px[i] / 255, px[i + 1] / 255, px[i + 2] / 255, px[i + 3] / 255];
      const c = adjustments[id](unpremul(t), params);
      return [c[0] * t[3], c[1] * t[3], c[2] * t[3], t[3]];
    });
  }
  if (id === 'gaussian-blur') {
    // The first pass is stored as 8-bit pixels before the second reads it.
    const first = toBytes(blurPass(px, w, h, params.uRadius, 1, 0));
    return blurPass(first, w, h, params.uRadius, 0, 1);
  }
  if (id === 'pixelate') {
    const sample = sampler(px, w, h);
    const cu = params.uCell / w;
    const cv = params.uCell / h;
    return mapPixels(w, h, (u, v) => sample((Math.floor(u / cu) + 0.5) * cu, (Math.floor(v / cv) + 0.5) * cv));
  }
  throw new Error(`no reference for ${id}`);
}
