// Pure pixel conversions shared by readbacks (no GPU).

// Premultiplied rows, bottom row first → straight rows, top row first.
// Colour = min(255, c·255/a) rounded half to even, in exact integer arithmetic; a = 0 → all zero.
export function straightFromPremultipliedRows(src, w, h, out = new Uint8ClampedArray(w * h * 4)) {
  const rowBytes = w * 4;
  for (let r = 0; r < h; r++) {
    let i = (h - 1 - r) * rowBytes;
    let o = r * rowBytes;
    for (let x = 0; x < w; x++, i += 4, o += 4) {
      const a = src[i + 3];
      out[o + 3] = a;
      if (a === 0) {
        out[o] = 0;
        out[o + 1] = 0;
        out[o + 2] = 0;
        continue;
      }
      for (let k = 0; k < 3; k++) {
        const num = src[i + k] * 255;
        let q = Math.floor(num / a);
        const twice = 2 * (num - q * a);
        if (twice > a || (twice === a && (q & 1) === 1)) q += 1;
        out[o + k] = q > 255 ? 255 : q;
      }
    }
  }
  return out;
}
