// Point lists of the long-gesture tests and benchmarks, as [x, y] pairs.

export function lcg(seed) {
  return () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
}

export function randomPoints(n, w, h, seed = 11) {
  const random = lcg(seed);
  return Array.from({ length: n }, () => [Math.round(random() * w * 10) / 10, Math.round(random() * h * 10) / 10]);
}

// Each edge nearly a diameter: consecutive vertices lie almost opposite on the circle.
export function starPoints(n, size) {
  const k = n / 2 - 1;
  const r = size / 2 - 1;
  return Array.from({ length: n }, (_, i) => {
    const t = (((i * k) % n) / n) * 2 * Math.PI;
    return [Math.round((size / 2 + Math.cos(t) * r) * 100) / 100, Math.round((size / 2 + Math.sin(t) * r) * 100) / 100];
  });
}

// Up and down between rows 0 and `bottom`, 37 columns further each vertex.
export const zigzagPoints = (n, width, bottom = width - 1) => Array.from({ length: n }, (_, i) => [(i * 37) % width, i % 2 ? bottom : 0]);
