// JavaScript references of the engine's formulas, in doubles, for comparing GPU output.

function blendChannel(mode, b, s) {
  switch (mode) {
    case 1: return b * s;
    case 2: return 1 - (1 - b) * (1 - s);
    case 3: return b < 0.5 ? 2 * b * s : 1 - 2 * (1 - b) * (1 - s);
    case 4: return Math.min(b, s);
    case 5: return Math.max(b, s);
    case 6: return Math.abs(b - s);
    case 7: return Math.min(b + s, 1);
    case 8: return 1 - Math.min(1, (1 - b) / Math.max(s, 0.0001));
    case 9: return Math.min(1, b / Math.max(1 - s, 0.0001));
    case 10: return b + s - 2 * b * s;
    case 11: return 1 - Math.abs(1 - b - s);
    default: return s;
  }
}

// One blend pass: premultiplied byte quads dst and src → premultiplied 0..255 floats.
export function blendPixel(dstBytes, srcBytes, opacity, mode) {
  const dst = dstBytes.map((v) => v / 255);
  const src = srcBytes.map((v) => (v / 255) * opacity);
  const sa = src[3];
  const da = dst[3];
  const out = [];
  for (let k = 0; k < 3; k++) {
    const cs = sa > 0 ? src[k] / sa : 0;
    const cb = da > 0 ? dst[k] / da : 0;
    const csb = cs * (1 - da) + blendChannel(mode, cb, cs) * da;
    out.push((csb * sa + cb * da * (1 - sa)) * 255);
  }
  out.push((sa + da * (1 - sa)) * 255);
  return out;
}

const smooth = (c) => c * c * (3 - 2 * c);

// Smooth capsule coverage at distance d from the path, for a brush of `size` and `hardness`.
export function capsuleCoverage(d, size, hardness) {
  const r = size / 2;
  const fw = Math.max(r * (1 - Math.min(hardness, 1)), 1);
  return smooth(Math.min(1, Math.max(0, (r + 0.5 - d) / fw)));
}

export function lin2srgb(x) {
  return x < 0.0031308 ? 12.92 * x : 1.055 * Math.pow(x, 1 / 2.4) - 0.055;
}
