// Pure rules of the whole-document transforms: uv matrices, canvas anchoring, size limits.

export const MAX_SIDE = 8192;

// Row-major 3×3 matrices acting on (u, v, 1), v counted upwards from the bottom row.
export const UV_MATRICES = {
  flipH: [-1, 0, 1, 0, 1, 0, 0, 0, 1],
  flipV: [1, 0, 0, 0, -1, 1, 0, 0, 1],
  rotCW: [0, -1, 1, 1, 0, 0, 0, 0, 1],
  rotCCW: [0, 1, 0, -1, 0, 1, 0, 0, 1],
};

export const TRANSFORM_LABELS = {
  flipH: 'Flip horizontal',
  flipV: 'Flip vertical',
  rotCW: 'Rotate 90° CW',
  rotCCW: 'Rotate 90° CCW',
};

export const IDENTITY = [1, 0, 0, 0, 1, 0, 0, 0, 1];

export const isRotation = (kind) => kind === 'rotCW' || kind === 'rotCCW';

// Where the old image's top-left corner lands in the new canvas; halves round up.
export function canvasOffset(oldW, oldH, w, h, ax, ay) {
  return { x: Math.round((w - oldW) * ax), y: Math.round((h - oldH) * ay) };
}

// Null when w × h can be a document on a renderer whose textures reach maxTexture per side,
// else the sentence to show. Refusing beats creating targets the GPU cannot hold.
export function documentSizeError(w, h, maxTexture = MAX_SIDE) {
  if (!Number.isInteger(w) || !Number.isInteger(h) || w < 1 || h < 1 || w > MAX_SIDE || h > MAX_SIDE) {
    return `Image size must be whole pixels from 1 to ${MAX_SIDE} per side (got ${w} × ${h})`;
  }
  if (w > maxTexture || h > maxTexture) {
    return `Image size ${w} × ${h} is larger than this GPU allows (${maxTexture} pixels per side)`;
  }
  return null;
}
