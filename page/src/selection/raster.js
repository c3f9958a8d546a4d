// Raster algorithms of the selection tools on plain top-row-first byte arrays: the wand's
// colour flood fill, the boundary tracer of the outline and its simplification. No DOM,
// no WebGL, no native core, so Node tests reach them directly.
import { straightValues } from '../engine/pixels.js';

// Direction d as (DX[d], DY[d]); rows grow downwards, so rising numbers turn clockwise.
const DX = [1, 1, 0, -1, -1, -1, 0, 1];
const DY = [0, 1, 1, 1, 0, -1, -1, -1];

// A FIFO of spans, four ints each (y, left, right, dir), in one growable array.
class SpanQueue {
  constructor() {
    this.buf = new Int32Array(4096);
    this.head = 0;
    this.tail = 0;
  }
  push(y, left, right, dir) {
    if (this.tail + 4 > this.buf.length) this.grow();
    const b = this.buf;
    b[this.tail] = y;
    b[this.tail + 1] = left;
    b[this.tail + 2] = right;
    b[this.tail + 3] = dir;
    this.tail += 4;
  }
  grow() {
    const live = this.tail - this.head;
    // Reuse the consumed front when it is at least half the buffer; else double.
    const size = live * 2 <= this.buf.length ? this.buf.length : this.buf.length * 2;
    if (size === this.buf.length) this.buf.copyWithin(0, this.head, this.tail);
    else {
      const next = new Int32Array(size);
      next.set(this.buf.subarray(this.head, this.tail));
      this.buf = next;
    }
    this.head = 0;
    this.tail = live;
  }
  get empty() {
    return this.head === this.tail;
  }
}

// Per channel, 1 where a value lies within the tolerance of the seed's. Straight data is looked
// up by value; premultiplied data by alpha·256 + value, whose straight value decides.
const IDENTITY = Uint8Array.from({ length: 256 }, (_, i) => i);
const NO_WORDS = new Uint32Array(1);
function matchTable(values, seed, tol) {
  const t = new Uint8Array(values.length);
  for (let i = 0; i < values.length; i++) t[i] = Math.abs(values[i] - seed) <= tol ? 1 : 0;
  return t;
}

// Module-level rather than a closure, so the hot loops keep their variables in registers. A pixel
// whose four bytes are the seed's matches at once (one word compared, as over a plain area).
function near(src, words, seedWord, s, mr, mg, mb, amask) {
  return words[s >> 2] === seedWord || nearColour(src, s, mr, mg, mb, amask);
}

// The tables' answer alone, for loops that have compared the word already.
function nearColour(src, s, mr, mg, mb, amask) {
  const row = (src[s + 3] & amask) << 8;
  return (mr[row | src[s]] & mg[row | src[s + 1]] & mb[row | src[s + 2]]) === 1;
}

// A tolerance that is NaN or below 0 matches exactly, so the seed pixel is always filled.
function channelTolerance(t) {
  return t > 0 ? t : 0;
}

// Rows an image fetches at a time when it reads them on demand.
export const FETCH_BAND = 64;

// Makes the band of rows holding document row y present in an image that fetches its rows on
// demand (`image.fetchRows(top, count)`, top-first rows); `fetched` marks the bands done.
function fetchBandOf(image, fetched, y) {
  const band = (y / FETCH_BAND) | 0;
  if (fetched[band]) return;
  fetched[band] = 1;
  const top = band * FETCH_BAND;
  image.fetchRows(top, Math.min(FETCH_BAND, image.height - top));
}

// The 4-connected region of pixels whose R, G and B each lie within `tolerance` of the seed's.
// `image.data` is straight, top row first; with `image.premultiplied` it is premultiplied RGBA,
// bottom row first (a readback as it comes), compared by its straight colour. An image with
// `fetchRows` has only the bands of rows the region reaches read into `data`. `out`, when given,
// is a zeroed width × height array that receives the map (see clearFill to reuse it).
export function floodFill(image, x, y, tolerance, out = new Uint8Array(image.width * image.height)) {
  const { data: src, width, height } = image;
  const premultiplied = !!image.premultiplied;
  const bpp = premultiplied ? 4 : image.bytes ?? 4;
  const tol = channelTolerance(tolerance);
  const fetched = image.fetchRows ? new Uint8Array(Math.ceil(height / FETCH_BAND)) : null;
  if (fetched) fetchBandOf(image, fetched, y);
  const bounds = { minX: width + 1, minY: height + 1, maxX: -1, maxY: -1 };
  const values = premultiplied ? straightValues() : IDENTITY;
  const amask = premultiplied ? 0xff : 0;
  const s0 = ((premultiplied ? height - 1 - y : y) * width + x) * bpp;
  const a0 = (src[s0 + 3] & amask) << 8;
  const mr = matchTable(values, values[a0 | src[s0]], tol);
  const mg = matchTable(values, values[a0 | src[s0 + 1]], tol);
  const mb = matchTable(values, values[a0 | src[s0 + 2]], tol);
  // Four-byte pixels are also read as words; other layouts never match by word (-1 is no word).
  const wordly = bpp === 4 && src.byteOffset % 4 === 0 && src.length % 4 === 0;
  const words = wordly ? new Uint32Array(src.buffer, src.byteOffset, src.length >> 2) : NO_WORDS;
  const seedWord = wordly ? words[s0 >> 2] : -1;
  const queue = new SpanQueue();
  queue.push(y, x - 1, x + 1, 1);
  let seed = true;
  while (!queue.empty) {
    const b = queue.buf;
    const h = queue.head;
    const sy = b[h];
    const left = b[h + 1];
    const right = b[h + 2];
    const dir = b[h + 3];
    queue.head += 4;
    if (fetched && !fetched[(sy / FETCH_BAND) | 0]) fetchBandOf(image, fetched, sy);
    const row = sy * width;
    const srow = premultiplied ? (height - 1 - sy) * width : row;
    let filledAny = false;
    for (let m = left + 1; m < right; m++) {
      if (out[row + m] || !near(src, words, seedWord, (srow + m) * bpp, mr, mg, mb, amask)) continue;
      out[row + m] = 1;
      filledAny = true;
      // The seed's own colour is compared here as a word, before any call (a plain area's pixels).
      let f = m - 1;
      while (f >= 0 && out[row + f] === 0 &&
        (words[srow + f] === seedWord || nearColour(src, (srow + f) * bpp, mr, mg, mb, amask))) out[row + f--] = 1;
      let g = m + 1;
      while (g < width && out[row + g] === 0 &&
        (words[srow + g] === seedWord || nearColour(src, (srow + g) * bpp, mr, mg, mb, amask))) out[row + g++] = 1;
      if (f + 1 < bounds.minX) bounds.minX = f + 1;
      if (g - 1 > bounds.maxX) bounds.maxX = g - 1;
      const behind = sy - dir;
      if (behind >= 0 && behind < height) {
        if (seed) queue.push(behind, f, g, -dir);
        else {
          if (f < left) queue.push(behind, f, left, -dir);
          if (right < g) queue.push(behind, right, g, -dir);
        }
      }
      const ahead = sy + dir;
      if (ahead >= 0 && ahead < height) queue.push(ahead, f, g, dir);
      m = g; // the loop's m++ resumes after the run's stopping column
    }
    seed = false;
    if (filledAny) {
      if (sy < bounds.minY) bounds.minY = sy;
      if (sy > bounds.maxY) bounds.maxY = sy;
    }
  }
  return { data: out, width, height, bounds };
}

// Zeroes a fill's map within its bounds, so that its array serves the next fill.
export function clearFill(fill) {
  const { data, width } = fill;
  const { minX, minY, maxX, maxY } = fill.bounds;
  for (let r = minY; r <= maxY; r++) data.fill(0, r * width + minX, r * width + maxX + 1);
}

// Cells of the padded mask the tracer walks: SET inside the mask, SEEN on an outside cell a
// walk has looked at. One array serves every trace (it grows to the largest).
const SET = 1;
const SEEN = 2;
let keptCells = new Uint8Array(0);

function zeroedCells(n) {
  if (keptCells.length < n) keptCells = new Uint8Array(n);
  else keptCells.fill(0, 0, n);
  return keptCells;
}

// A walk that would take the trace past its budget of points.
const OVER = [];

// One boundary walk from S (at column sx, row sy of the padded mask) with direction d; null for
// an isolated pixel, OVER once the trace's points would pass `walk.left`. The walk keeps its
// column and row, so a point costs no division.
function traceFrom(walk, S, sx, sy, d) {
  const { cells, step, ox, oy } = walk;
  let P = S;
  let px = sx;
  let py = sy;
  let F = S;
  let fx = sx;
  let fy = sy;
  let I = -1;
  const points = [];
  for (;;) {
    let Z = -1;
    for (let k = 0; k < 8; k++) {
      d = (d + 1) & 7;
      const z = P + step[d];
      if (cells[z] & SET) {
        Z = z;
        break;
      }
      cells[z] |= SEEN;
    }
    if (Z < 0) return null;
    P = Z;
    px += DX[d];
    py += DY[d];
    if (I < 0) I = Z;
    else if (F === S && P === I) break;
    if (points.length + 1 >= walk.left) return OVER;
    points.push({ x: fx + ox, y: fy + oy });
    F = P;
    fx = px;
    fy = py;
    d = (d + 4) & 7;
  }
  points.push({ x: sx + ox, y: sy + oy });
  walk.left -= points.length;
  return points;
}

// Rows are copied whole: any byte but 0 and 1 (none, in the masks made here) is outside.
function onlyOnes(words, cells) {
  const n = words.length;
  for (let q = 0; q < n; q++) {
    if ((words[q] & 0xfefefefe) === 0) continue;
    for (let p = q * 4; p < q * 4 + 4; p++) if (cells[p] !== 1) cells[p] = 0;
  }
}

// Four cells of a word, all inside the mask.
const ALL_SET = 0x01010101;

// Every boundary of the set (value 1) areas of `mask` inside its bounds, holes included, as
// closed point lists in the mask's own coordinates; null as soon as they would hold more than
// `budget` points in all, so that a caller can bound what an intricate mask costs.
export function traceContours(mask, budget = Infinity) {
  const { data, width } = mask;
  const { minX, minY, maxX, maxY } = mask.bounds;
  if (!(maxX >= minX && maxY >= minY)) return [];
  // Rows of whole words (the extra columns lie outside, as the padding does), so that the scan
  // passes over four cells at a time where nothing can start a walk.
  const W = (maxX - minX + 3 + 3) & ~3;
  const H = maxY - minY + 3;
  const cells = zeroedCells(W * H);
  for (let r = minY; r <= maxY; r++) {
    const src = r * width;
    cells.set(data.subarray(src + minX, src + maxX + 1), (r - minY + 1) * W + 1);
  }
  const words = new Uint32Array(cells.buffer, cells.byteOffset, (W * H) >> 2);
  onlyOnes(words, cells);
  const Wq = W >> 2;
  const step = new Int32Array(8);
  for (let d = 0; d < 8; d++) step[d] = DY[d] * W + DX[d];
  const walk = { cells, step, ox: minX - 1, oy: minY - 1, left: budget };
  const contours = [];
  let label = 0;
  for (let py = 1; py < H - 1; py++) {
    for (let q = py * Wq, qEnd = q + Wq; q < qEnd; q++) {
      const word = words[q];
      // Outside cells only, or inside cells between inside cells above and below.
      if (word === 0 || (word === ALL_SET && words[q - Wq] === ALL_SET && words[q + Wq] === ALL_SET)) continue;
      for (let p = q * 4, end = p + 4; p < end; p++) {
        if (!(cells[p] & SET)) continue;
        const px = p - py * W;
        if (cells[p - W] === 0) {
          const points = traceFrom(walk, p, px, py, 6);
          if (points === OVER) return null;
          label++;
          if (points) contours.push({ inner: false, label, points });
        }
        if (cells[p + W] === 0) {
          const points = traceFrom(walk, p, px, py, 2);
          if (points === OVER) return null;
          label++;
          if (points) contours.push({ inner: true, label, points });
        }
      }
    }
  }
  return contours;
}

// The mask at half the resolution: a cell is set when any of the 2 × 2 pixels it covers is.
export function halveMask(data, width, height) {
  const w = (width + 1) >> 1;
  const h = (height + 1) >> 1;
  const out = new Uint8Array(w * h);
  for (let r = 0; r < height; r++) {
    const src = r * width;
    const dst = (r >> 1) * w;
    for (let c = 0; c < width; c++) if (data[src + c] === 1) out[dst + (c >> 1)] = 1;
  }
  return { data: out, width: w, height: h };
}

// Distance of P from the chord A–B, measured to the nearer end when P lies beyond it.
// Compared as squares (exact for pixel coordinates), one square root per call.
function chordDistance(P, A, B) {
  const da2 = (P.x - A.x) ** 2 + (P.y - A.y) ** 2;
  const db2 = (P.x - B.x) ** 2 + (P.y - B.y) ** 2;
  const c2 = (A.x - B.x) ** 2 + (A.y - B.y) ** 2;
  if (da2 >= db2 + c2) return Math.sqrt(db2);
  if (db2 >= da2 + c2) return Math.sqrt(da2);
  return Math.abs((A.y - B.y) * P.x - (A.x - B.x) * P.y + A.x * B.y - B.x * A.y) / Math.sqrt(c2);
}

// Ramer–Douglas–Peucker over each contour of at least minCount points.
export function simplifyContours(contours, tolerance, minCount) {
  return contours.map(({ inner, label, points }) => {
    const n = points.length;
    if (n < minCount) return { inner, label, points: points.slice(), initialCount: n };
    const keep = new Uint8Array(n);
    keep[0] = 1;
    keep[n - 1] = 1;
    const queue = [0, n - 1];
    for (let q = 0; q < queue.length; q += 2) {
      const a = queue[q];
      const b = queue[q + 1];
      if (b <= a + 1) continue;
      let best = -1;
      let bestK = -1;
      for (let k = a + 1; k < b; k++) {
        const dist = chordDistance(points[k], points[a], points[b]);
        if (dist > best) {
          best = dist;
          bestK = k;
        }
      }
      if (best > tolerance) {
        keep[bestK] = 1;
        queue.push(a, bestK, bestK, b);
      }
    }
    const kept = [];
    for (let i = 0; i < n; i++) if (keep[i]) kept.push(points[i]);
    return { inner, label, points: kept, initialCount: n };
  });
}
