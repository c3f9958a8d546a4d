// Pure pixel conversions shared by readbacks (no GPU).

// straight[a·256 + c]: the straight value of premultiplied channel c at alpha a,
// min(255, c·255/a) rounded half to even in exact integer arithmetic; a = 0 → 0.
let straightTable = null;
export function straightValues() {
  if (straightTable) return straightTable;
  const t = new Uint8Array(65536);
  for (let a = 1; a < 256; a++) {
    for (let c = 0; c < 256; c++) {
      const num = c * 255;
      let q = Math.floor(num / a);
      const twice = 2 * (num - q * a);
      if (twice > a || (twice === a && (q & 1) === 1)) q += 1;
      t[(a << 8) | c] = q > 255 ? 255 : q;
    }
  }
  straightTable = t;
  return t;
}

// Premultiplied rows, bottom row first → straight rows, top row first; a = 0 → all zero.
export function straightFromPremultipliedRows(src, w, h, out = new Uint8ClampedArray(w * h * 4)) {
  const t = straightValues();
  const rowBytes = w * 4;
  for (let r = 0; r < h; r++) {
    let i = (h - 1 - r) * rowBytes;
    let o = r * rowBytes;
    for (let x = 0; x < w; x++, i += 4, o += 4) {
      const a = src[i + 3];
      const row = a << 8;
      out[o] = t[row | src[i]];
      out[o + 1] = t[row | src[i + 1]];
      out[o + 2] = t[row | src[i + 2]];
      out[o + 3] = a;
    }
  }
  return out;
}

// The same conversion within one array: rows swap ends as they are converted, so a readback
// becomes its straight, top-first image without a second array of its size.
export function straightInPlace(bytes, w, h) {
  const t = straightValues();
  const rowBytes = w * 4;
  for (let top = 0, bottom = h - 1; top <= bottom; top++, bottom--) {
    let i = top * rowBytes;
    let j = bottom * rowBytes;
    for (let x = 0; x < w; x++, i += 4, j += 4) {
      const a = bytes[i + 3];
      const b = bytes[j + 3];
      const r0 = t[(a << 8) | bytes[i]];
      const g0 = t[(a << 8) | bytes[i + 1]];
      const b0 = t[(a << 8) | bytes[i + 2]];
      bytes[i] = t[(b << 8) | bytes[j]];
      bytes[i + 1] = t[(b << 8) | bytes[j + 1]];
      bytes[i + 2] = t[(b << 8) | bytes[j + 2]];
      bytes[i + 3] = b;
      bytes[j] = r0;
      bytes[j + 1] = g0;
      bytes[j + 2] = b0;
      bytes[j + 3] = a;
    }
  }
  return bytes;
}
