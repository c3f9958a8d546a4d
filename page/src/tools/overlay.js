// Live tool feedback on the 2D overlay, drawn in document coordinates after clearOverlay.
// Widths, dashes, radii and fonts are divided by the zoom so they look the same at every zoom.

const hairline = (z) => Math.max(0.5, 1 / z);
const NO_DASH = [];

export function drawRing(ctx, x, y, size, z) {
  const w = hairline(z);
  const r = size / 2;
  ctx.setLineDash(NO_DASH);
  ctx.lineWidth = w;
  ctx.strokeStyle = 'rgba(255,255,255,0.9)';
  ctx.beginPath();
  ctx.arc(x, y, r, 0, Math.PI * 2);
  ctx.stroke();
  ctx.strokeStyle = 'rgba(0,0,0,0.6)';
  ctx.beginPath();
  ctx.arc(x, y, r + w, 0, Math.PI * 2);
  ctx.stroke();
}

export function drawDashedPath(ctx, points, z) {
  if (points.length < 2) return;
  ctx.setLineDash([6 / z, 4 / z]);
  ctx.lineWidth = hairline(z);
  ctx.strokeStyle = 'rgba(255,255,255,0.85)';
  ctx.beginPath();
  ctx.moveTo(points[0].x, points[0].y);
  for (let i = 1; i < points.length; i++) ctx.lineTo(points[i].x, points[i].y);
  ctx.stroke();
  ctx.setLineDash(NO_DASH);
}

export function drawPointDiscs(ctx, points, z) {
  ctx.fillStyle = 'rgba(76,194,255,0.95)';
  const r = 2.5 / z;
  for (const p of points) {
    ctx.beginPath();
    ctx.arc(p.x, p.y, r, 0, Math.PI * 2);
    ctx.fill();
  }
}

// box: {x, y, w, h}; shape: "rect" or "ellipse".
export function drawShapePreview(ctx, box, shape, z) {
  const { x, y, w, h } = box;
  ctx.lineWidth = hairline(z);
  ctx.setLineDash([2 / z, 3 / z]);
  ctx.strokeStyle = 'rgba(76,194,255,0.9)';
  ctx.strokeRect(x, y, w, h);
  ctx.setLineDash([6 / z, 4 / z]);
  ctx.strokeStyle = 'rgba(255,255,255,0.85)';
  ctx.beginPath();
  if (shape === 'ellipse') ctx.ellipse(x + w / 2, y + h / 2, w / 2, h / 2, 0, 0, Math.PI * 2);
  else ctx.rect(x, y, w, h);
  ctx.stroke();
  ctx.setLineDash(NO_DASH);
  const label = `${Math.round(w)} × ${Math.round(h)}`;
  ctx.font = `${12 / z}px system-ui, sans-serif`;
  ctx.textBaseline = 'bottom';
  const ly = y - 4 / z;
  ctx.lineWidth = 3 / z;
  ctx.strokeStyle = 'rgba(0,0,0,0.7)';
  ctx.strokeText(label, x, ly);
  ctx.fillStyle = 'rgba(255,255,255,0.95)';
  ctx.fillText(label, x, ly);
  return label;
}
