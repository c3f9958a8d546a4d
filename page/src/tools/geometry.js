// Pure geometry and gesture rules of the painting tools (no DOM, no WebGL).

export const DRAG_THRESHOLD = 3; // a first press-release longer than this is a drag, not a tap
export const NEAR_LAST_POINT = 5; // a release this close to the last pending point commits
export const DOUBLE_TAP_MS = 400;
export const DOUBLE_TAP_DIST = 6;
export const MOVE_THRESHOLD = 0.5; // the move tool counts as moved beyond this

export function distance(a, b) {
  return Math.hypot(b.x - a.x, b.y - a.y);
}

// Shift makes a square/circle: both components become ±max(|dx|, |dy|) with their own signs.
export function constrainPoint(start, p, shift) {
  let dx = p.x - start.x;
  let dy = p.y - start.y;
  if (shift) {
    const m = Math.max(Math.abs(dx), Math.abs(dy));
    dx = dx < 0 ? -m : m;
    dy = dy < 0 ? -m : m;
  }
  return { x: start.x + dx, y: start.y + dy };
}

export function shapeBox(start, q) {
  return {
    x: Math.min(start.x, q.x),
    y: Math.min(start.y, q.y),
    w: Math.abs(q.x - start.x),
    h: Math.abs(q.y - start.y),
  };
}

// The line/curve tool's release rule. points: the pending points (not modified);
// lastTap: {p, t} or null; t: the press point; p: the release point; now: ms.
// Returns {action, points, lastTap}: action "commit" (draw `points` now), "tap" (first tap,
// show the hint) or "append".
export function lineRelease(points, lastTap, t, p, now) {
  if (points.length === 0) {
    if (distance(t, p) > DRAG_THRESHOLD) return { action: 'commit', points: [t, p], lastTap: null };
    return { action: 'tap', points: [t], lastTap: { p, t: now } };
  }
  const last = points[points.length - 1];
  const nearLast = distance(p, last) < NEAR_LAST_POINT;
  const doubleTap = lastTap !== null && now - lastTap.t < DOUBLE_TAP_MS && distance(p, lastTap.p) < DOUBLE_TAP_DIST;
  if (nearLast || doubleTap) return { action: 'commit', points, lastTap: null };
  return { action: 'append', points: [...points, p], lastTap: { p, t: now } };
}

// Fill colour: straight bytes, each channel × 255 rounded.
export function colorBytes(color) {
  return [color.r, color.g, color.b, color.a].map((c) => Math.round(Math.min(1, Math.max(0, c)) * 255));
}

// Eyedropper: premultiplied bytes to a colour record; null for a fully transparent pixel.
export function pickedColor(R, G, B, A) {
  if (A === 0) return null;
  const un = (c) => Math.min(255, (c * 255) / A) / 255;
  return { r: un(R), g: un(G), b: un(B), a: A / 255 };
}

// Whole-layer move: uv matrix (row-major 3×3) that makes pixel (x, y) take the colour at (x − dx, y − dy).
export function layerMoveMatrix(dx, dy, W, H) {
  return [1, 0, -dx / W, 0, 1, dy / H, 0, 0, 1];
}

// The whole pixel under a document point, or null outside a width × height document.
export function documentPixel(p, width, height) {
  const x = Math.floor(p.x);
  const y = Math.floor(p.y);
  return x < 0 || y < 0 || x >= width || y >= height ? null : { x, y };
}
