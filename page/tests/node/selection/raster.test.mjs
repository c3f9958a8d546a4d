import { test } from 'node:test';
import assert from 'node:assert/strict';
import { floodFill, clearFill, traceContours, simplifyContours, FETCH_BAND } from '../../../src/selection/raster.js';
import { straightFromPremultipliedRows } from '../../../src/engine/pixels.js';

// A plain breadth-first 4-connected fill to check the span fill against.
function referenceFill(img, x, y, tol) {
  const { data, width, height } = img;
  const out = new Uint8Array(width * height);
  const s = (y * width + x) * 4;
  const near = (i) => [0, 1, 2].every((c) => Math.abs(data[i * 4 + c] - data[s + c]) <= tol);
  const queue = [y * width + x];
  out[queue[0]] = 1;
  while (queue.length) {
    const i = queue.shift();
    const cx = i % width;
    const cy = (i - cx) / width;
    for (const [nx, ny] of [[cx - 1, cy], [cx + 1, cy], [cx, cy - 1], [cx, cy + 1]]) {
      if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
      const j = ny * width + nx;
      if (!out[j] && near(j)) {
        out[j] = 1;
        queue.push(j);
      }
    }
  }
  return out;
}

function randomImage(seed, width, height, colours) {
  let s = seed;
  const rnd = () => ((s = (s * 1103515245 + 12345) >>> 0) >>> 8) / 16777216;
  const data = new Uint8Array(width * height * 4);
  for (let i = 0; i < width * height; i++) {
    const c = Math.floor(rnd() * colours) * 40;
    data.set([c, 255 - c, c / 2, Math.floor(rnd() * 256)], i * 4);
  }
  return { data, width, height, bytes: 4 };
}

function boundsOf(mask, width) {
  const b = { minX: Infinity, minY: Infinity, maxX: -1, maxY: -1 };
  mask.forEach((v, i) => {
    if (!v) return;
    const x = i % width;
    const y = (i - x) / width;
    b.minX = Math.min(b.minX, x);
    b.maxX = Math.max(b.maxX, x);
    b.minY = Math.min(b.minY, y);
    b.maxY = Math.max(b.maxY, y);
  });
  return b;
}

test('the span fill matches a breadth-first fill on random images, bounds included', () => {
  for (let seed = 1; seed <= 40; seed++) {
    const img = randomImage(seed, 7 + (seed % 23), 5 + (seed % 17), 2 + (seed % 3));
    const x = seed % img.width;
    const y = (seed * 7) % img.height;
    const tol = [0, 40, 80][seed % 3];
    const got = floodFill(img, x, y, tol);
    const want = referenceFill(img, x, y, tol);
    assert.deepEqual(got.data, want, `seed ${seed}`);
    assert.deepEqual(got.bounds, boundsOf(want, img.width), `bounds, seed ${seed}`);
  }
});

// The wand floods a readback as it comes (premultiplied, bottom row first): the region must be the
// one found in its straight, top-first conversion, alpha 0 and rounding edges included.
test('a premultiplied bottom-first image fills as its straight conversion does', () => {
  for (let seed = 1; seed <= 30; seed++) {
    let s = seed;
    const rnd = () => ((s = (s * 1103515245 + 12345) >>> 0) >>> 8) / 16777216;
    const width = 9 + (seed % 13);
    const height = 6 + (seed % 11);
    const data = new Uint8Array(width * height * 4);
    for (let i = 0; i < width * height; i++) {
      const a = [0, 3, 128, 200, 255][Math.floor(rnd() * 5)];
      const c = Math.floor(rnd() * 3) * 90;
      data.set([c, 255 - c, 60, a].map((v, k) => (k === 3 ? v : Math.round((v * a) / 255))), i * 4);
    }
    const straight = { data: straightFromPremultipliedRows(data, width, height), width, height, bytes: 4 };
    const x = seed % width;
    const y = (seed * 5) % height;
    const tol = [0, 30, 100][seed % 3];
    const got = floodFill({ data, width, height, premultiplied: true }, x, y, tol);
    const want = floodFill(straight, x, y, tol);
    assert.deepEqual(got.data, referenceFill(straight, x, y, tol), `seed ${seed}`);
    assert.deepEqual([got.data, got.bounds], [want.data, want.bounds], `seed ${seed}`);
  }
});

// The wand reads the readback's rows as the fill reaches them, into a kept array holding older
// bytes, and floods into a kept map zeroed after each click: the regions must be those of the
// whole image in fresh arrays, and a region that stays in a few bands must read only those.
test('a fill reading its rows on demand into a reused map equals one on the whole image', () => {
  const width = 23;
  const height = FETCH_BAND * 3 + 9;
  // Premultiplied, bottom row first: two colours in vertical stripes, a wall of a third colour
  // across the rows of the second band, and noise below it.
  const data = new Uint8Array(width * height * 4);
  let s = 5;
  const rnd = () => ((s = (s * 1103515245 + 12345) >>> 0) >>> 8) / 16777216;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const wall = y === FETCH_BAND + 3 || y === FETCH_BAND + 4;
      const v = wall ? 250 : y > FETCH_BAND + 4 && rnd() < 0.3 ? 120 : (x >> 2) % 2 ? 60 : 0;
      data.set([v, v, v, 255], ((height - 1 - y) * width + x) * 4);
    }
  }
  const map = new Uint8Array(width * height);
  const cases = [[1, 1, 0, [0, 1]], [5, FETCH_BAND + 20, 70, [1, 2, 3]], [2, 2, 70, [0, 1]], [22, height - 1, 200, [0, 1, 2, 3]]];
  for (const [x, y, tol, bands] of cases) {
    const want = floodFill({ data, width, height, premultiplied: true }, x, y, tol);
    const kept = new Uint8Array(data.length).fill(0x5a);
    const read = [];
    const fetchRows = (top, count) => {
      read.push(top / FETCH_BAND);
      const from = (height - top - count) * width * 4;
      kept.set(data.subarray(from, from + count * width * 4), from);
    };
    const got = floodFill({ data: kept, width, height, premultiplied: true, fetchRows }, x, y, tol, map);
    assert.deepEqual([got.data, got.bounds], [want.data, want.bounds], `${x}, ${y}`);
    assert.deepEqual(read.sort(), bands, `bands read from ${x}, ${y}`);
    clearFill(got);
    assert.ok(map.every((v) => v === 0), `map zeroed after ${x}, ${y}`);
  }
});

test('the fill compares R, G and B only, within the tolerance, never diagonally', () => {
  // 3 × 3: centre seed; right differs only in alpha; below by 10 in red; the top-left corner has
  // the seed's colour but touches the centre only diagonally.
  const px = (r, g, b, a = 255) => [r, g, b, a];
  const S = px(100, 100, 100);
  const K = px(0, 0, 0);
  const rows = [S, K, K, K, S, px(100, 100, 100, 0), S, px(110, 100, 100), K];
  const img = { data: new Uint8Array(rows.flat()), width: 3, height: 3, bytes: 4 };
  assert.deepEqual([...floodFill(img, 1, 1, 0).data], [0, 0, 0, 0, 1, 1, 0, 0, 0]);
  assert.deepEqual([...floodFill(img, 1, 1, 10).data], [0, 0, 0, 0, 1, 1, 1, 1, 0]);
  assert.deepEqual([...floodFill(img, 1, 1, 9.9).data], [0, 0, 0, 0, 1, 1, 0, 0, 0]);
});

test('a tolerance that is NaN or negative fills the seed alone and the tracer copes with any fill', () => {
  // Neighbours differ by 1 in red, so any tolerance of 1 or more would spread.
  const img = { data: new Uint8Array(4 * 4 * 4).map((_, i) => (i % 4 === 0 ? i / 4 : 0)), width: 4, height: 4, bytes: 4 };
  for (const tol of [NaN, -5]) {
    const fill = floodFill(img, 2, 1, tol);
    assert.equal(fill.data.reduce((a, b) => a + b), 1, `tolerance ${tol}`);
    assert.deepEqual(fill.bounds, { minX: 2, minY: 1, maxX: 2, maxY: 1 });
    assert.deepEqual(traceContours(fill), []);
  }
  const empty = { data: new Uint8Array(16), width: 4, height: 4, bounds: { minX: 5, minY: 5, maxX: -1, maxY: -1 } };
  assert.deepEqual(traceContours(empty), []);
});

const maskOf = (rows) => {
  const width = rows[0].length;
  const height = rows.length;
  return { data: new Uint8Array(rows.join('').split('').map(Number)), width, height, bounds: { minX: 0, minY: 0, maxX: width - 1, maxY: height - 1 } };
};
const pts = (...xy) => {
  const out = [];
  for (let i = 0; i < xy.length; i += 2) out.push({ x: xy[i], y: xy[i + 1] });
  return out;
};

test('contours of the tracer: single pixel, pair, block, ring with its hole, diagonal rows', () => {
  const cases = [
    ['isolated pixel: no contour', ['010', '000'], []],
    ['pair', ['11'], [{ inner: false, label: 1, points: pts(0, 0, 1, 0, 0, 0) }]],
    ['2 × 2 block', ['11', '11'], [{ inner: false, label: 1, points: pts(0, 0, 1, 0, 1, 1, 0, 1, 0, 0) }]],
    ['ring', ['111', '101', '111'], [
      { inner: false, label: 1, points: pts(0, 0, 1, 0, 2, 0, 2, 1, 2, 2, 1, 2, 0, 2, 0, 1, 0, 0) },
      { inner: true, label: 2, points: pts(1, 0, 0, 1, 1, 2, 2, 1, 1, 0) },
    ]],
    ['diagonal: one 8-connected outline', ['100', '010', '001'],
      [{ inner: false, label: 1, points: pts(0, 0, 1, 1, 2, 2, 1, 1, 0, 0) }]],
    ['labels count traces that gave nothing', ['1000', '0011'],
      [{ inner: false, label: 2, points: pts(2, 1, 3, 1, 2, 1) }]],
  ];
  for (const [name, rows, want] of cases) assert.deepEqual(traceContours(maskOf(rows)), want, name);
});

// The tracer passes over four cells at a time where no walk can start; where the mask lies in
// its array moves those words, never the outline. Blobs with holes, at column offsets 0 to 3.
test('random blobs trace the same outline wherever their bounds lie', () => {
  for (let seed = 1; seed <= 12; seed++) {
    let s = seed;
    const rnd = () => ((s = (s * 1103515245 + 12345) >>> 0) >>> 8) / 16777216;
    const w = 20 + (seed % 9);
    const h = 14 + (seed % 5);
    const blob = new Uint8Array(w * h);
    for (let k = 0; k < 6; k++) {
      const cx = rnd() * w;
      const cy = rnd() * h;
      const r = 2 + rnd() * 6;
      const v = k < 4 ? 1 : 0; // the last discs cut holes
      for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) if ((x - cx) ** 2 + (y - cy) ** 2 < r * r) blob[y * w + x] = v;
    }
    let first = null;
    for (let dx = 0; dx < 4; dx++) {
      const width = w + 5;
      const data = new Uint8Array(width * (h + 2));
      for (let y = 0; y < h; y++) data.set(blob.subarray(y * w, (y + 1) * w), (y + 1) * width + dx);
      const got = traceContours({ data, width, height: h + 2, bounds: { minX: dx, minY: 1, maxX: dx + w - 1, maxY: h } })
        .map((c) => ({ ...c, points: c.points.map((p) => ({ x: p.x - dx, y: p.y - 1 })) }));
      if (first) assert.deepEqual(got, first, `seed ${seed}, offset ${dx}`);
      else first = got;
    }
    assert.ok(first.length > 0, `seed ${seed}`);
  }
  // A hole under whole words of inside cells: its walk starts above it, as an inner one.
  const rows = Array.from({ length: 6 }, (_, y) => (y === 3 || y === 4 ? '111110011111' : '111111111111'));
  for (let dx = 0; dx < 4; dx++) {
    const m = maskOf(rows.map((r) => '0'.repeat(dx) + r + '000'));
    m.bounds = { minX: dx, minY: 0, maxX: dx + 11, maxY: 5 };
    const holes = traceContours(m).filter((c) => c.inner);
    assert.deepEqual(holes.map((c) => c.points.at(-1)), [{ x: dx + 5, y: 2 }], `offset ${dx}`);
  }
});

test('only pixels inside the bounds and of value 1 count, reported in mask coordinates', () => {
  const m = maskOf(['1111', '0220', '0110']);
  m.bounds = { minX: 1, minY: 1, maxX: 2, maxY: 2 };
  assert.deepEqual(traceContours(m), [{ inner: false, label: 1, points: pts(1, 2, 2, 2, 1, 2) }]);
});

test('simplification keeps short contours, ends, and points strictly farther than the tolerance', () => {
  const line = (n) => Array.from({ length: n }, (_, i) => ({ x: i, y: 0 }));
  const c29 = { inner: false, label: 1, points: line(29) };
  const [kept] = simplifyContours([c29], 1, 30);
  assert.deepEqual(kept.points, c29.points);
  assert.equal(kept.initialCount, 29);
  assert.notEqual(kept.points, c29.points, 'a new array');

  // 31 points on a line with one bump: the bump at 1.0 px is dropped, at 1.5 px kept.
  for (const [bump, want] of [[1, [0, 30]], [1.5, [0, 14, 15, 16, 30]]]) {
    const points = line(31);
    points[15] = { x: 15, y: bump };
    // Open end to end: the first chord runs from the first to the last point.
    const [s] = simplifyContours([{ inner: true, label: 3, points }], 1, 30);
    assert.deepEqual(s.points.map((p) => p.x), want, `bump ${bump}`);
    assert.equal(s.initialCount, 31);
    assert.equal(s.inner, true);
    assert.equal(s.label, 3);
  }

  // A closed square contour: first chord of length 0, the far corner is kept first.
  const sq = [];
  for (let i = 0; i < 10; i++) sq.push({ x: i, y: 0 });
  for (let i = 0; i < 10; i++) sq.push({ x: 10, y: i });
  for (let i = 10; i > 0; i--) sq.push({ x: i, y: 10 });
  for (let i = 10; i >= 0; i--) sq.push({ x: 0, y: i });
  const [s] = simplifyContours([{ inner: false, label: 1, points: sq }], 1, 30);
  assert.deepEqual(s.points, pts(0, 0, 10, 0, 10, 10, 0, 10, 0, 0));
});
