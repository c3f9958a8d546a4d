// The selection outline: built into one path once per selection (each polyline a closed
// subpath, which starts its dash afresh), stroked solid dark, then dashed light, on the ants
// layer whenever that is redrawn (at most once a frame, see the tool manager).

export const ANTS_DARK = 'rgba(0,0,0,0.55)';
export const ANTS_LIGHT = 'rgba(255,255,255,0.95)';
const SOLID = [];

// One path holding a subpath per polyline of at least two points (closed unless marked open), or
// none when no polyline has two; `makePath` gives an empty path.
export function outlinePath(outline, makePath) {
  let path = null;
  for (const line of outline ?? []) {
    if (line.length < 2) continue;
    path ??= makePath();
    path.moveTo(line[0].x, line[0].y);
    for (let i = 1; i < line.length; i++) path.lineTo(line[i].x, line[i].y);
    // A piece of an outline cut at the document's edge stays open.
    if (!line.open) path.closePath();
  }
  return path;
}

export const antsWidth = (zoom) => Math.max(0.75, 1.5 / zoom);

// ctx draws in document coordinates; offset is the move tool's live drag, or none.
export function strokeAnts(ctx, path, zoom, offset) {
  if (!path) return;
  ctx.save();
  if (offset && (offset.x !== 0 || offset.y !== 0)) ctx.translate(offset.x, offset.y);
  ctx.lineWidth = antsWidth(zoom);
  ctx.lineDashOffset = 0;
  ctx.setLineDash(SOLID);
  ctx.strokeStyle = ANTS_DARK;
  ctx.stroke(path);
  ctx.setLineDash([6 / zoom, 4 / zoom]);
  ctx.strokeStyle = ANTS_LIGHT;
  ctx.stroke(path);
  ctx.restore();
}

// An outline drawn as `drawingOf` in selection.js keeps it (path, shift, clip, extras), shifted
// by the drag's offset: the clip keeps half the line's width around the box it cuts to, so that
// lines on its edge are drawn whole.
export function strokeOutline(ctx, d, zoom, offset) {
  if (!d.path && !d.extras.length) return;
  ctx.save();
  if (offset && (offset.x !== 0 || offset.y !== 0)) ctx.translate(offset.x, offset.y);
  if (d.clip) {
    const m = antsWidth(zoom) / 2;
    ctx.beginPath();
    ctx.rect(d.clip.x - m, d.clip.y - m, d.clip.w - 1 + 2 * m, d.clip.h - 1 + 2 * m);
    ctx.clip();
  }
  const shifted = (path, dx, dy) => {
    ctx.translate(dx, dy);
    strokeAnts(ctx, path, zoom, null);
    ctx.translate(-dx, -dy);
  };
  shifted(d.path, d.dx, d.dy);
  for (const e of d.extras) shifted(e.path, e.dx, e.dy);
  ctx.restore();
}

const WORDS = { rect: 'Rect', ellipse: 'Ellipse', lasso: 'Lasso', wand: 'Wand' };

export function badgeText(sel) {
  if (!sel) return 'No selection';
  return `${WORDS[sel.source] ?? 'Selection'} ${sel.w}×${sel.h}`;
}
