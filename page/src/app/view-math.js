// Pure view arithmetic of the stage: zoom limits, anchored zoom layout, fit, overlay placement
// and the status readouts. The App measures the DOM and applies what these return.

export const MIN_ZOOM = 0.05;
export const MAX_ZOOM = 16;
export const STAGE_MARGIN = 40;

export function clampZoom(z) {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, z));
}

// The document with at least 40 px of stage around it, never above 100 %.
export function fitZoom(clientW, clientH, docW, docH) {
  const f = Math.min((clientW - 2 * STAGE_MARGIN) / docW, (clientH - 2 * STAGE_MARGIN) / docH);
  return clampZoom(Math.min(1, f));
}

// m: {docW, docH, zoom (already clamped), canvas: R, stage: S, borderLeft, borderTop, clientW, clientH}
// anchor: {clientX, clientY} or null. Returns the CSS sizes, wrapper position and scroll.
export function layoutStage(m, anchor) {
  const { canvas: R, stage: S } = m;
  let f = null;
  if (anchor && R.width > 0 && R.height > 0) {
    f = { x: (anchor.clientX - R.left) / R.width, y: (anchor.clientY - R.top) / R.height };
  }
  const dw = Math.max(1, Math.round(m.docW * m.zoom));
  const dh = Math.max(1, Math.round(m.docH * m.zoom));
  let px;
  let py;
  if (f) {
    px = anchor.clientX - S.left - m.borderLeft - f.x * dw;
    py = anchor.clientY - S.top - m.borderTop - f.y * dh;
  } else {
    px = (m.clientW - dw) / 2;
    py = (m.clientH - dh) / 2;
  }
  const mx = Math.max(STAGE_MARGIN, px);
  const my = Math.max(STAGE_MARGIN, py);
  const iw = S.width - 2 * m.borderLeft;
  const ih = S.height - 2 * m.borderTop;
  return {
    dw,
    dh,
    left: mx,
    top: my,
    contentW: mx + dw + Math.max(STAGE_MARGIN, iw - px - dw),
    contentH: my + dh + Math.max(STAGE_MARGIN, ih - py - dh),
    scrollLeft: mx - px,
    scrollTop: my - py,
  };
}

// The part of the canvas rectangle R visible in the stage's client area (cx, cy, cw, ch),
// relative to the canvas's top-left corner.
export function overlayRect(R, cx, cy, cw, ch) {
  const left = Math.min(R.width, Math.max(0, cx - R.left));
  const top = Math.min(R.height, Math.max(0, cy - R.top));
  const width = Math.max(0, Math.min(R.width - left, cx + cw - R.left - left));
  const height = Math.max(0, Math.min(R.height - top, cy + ch - R.top - top));
  return { left, top, width, height };
}

export function bitmapSide(cssLength, ratio) {
  return Math.max(1, Math.round(cssLength * ratio));
}

export const zoomText = (z) => `${Math.round(z * 100)}%`;
export const posText = (p) => `x ${Math.floor(p.x)}  y ${Math.floor(p.y)}`;
export const docText = (w, h) => `${w} × ${h} px · RGBA8`;

const byte = (v) => Math.min(255, Math.max(0, Math.round(v * 255)));

export function colorHex(c) {
  const hex = (v) => byte(v).toString(16).padStart(2, '0');
  return `#${hex(c.r)}${hex(c.g)}${hex(c.b)}`;
}

export function colorRgbText(c) {
  return `${byte(c.r)}, ${byte(c.g)}, ${byte(c.b)}`;
}
