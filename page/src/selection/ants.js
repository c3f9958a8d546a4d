// The selection outline on the overlay: built into paths once per selection, stroked on every
// overlay redraw (solid dark, then dashed light), one path and one stroke per polyline so that
// each polyline starts its dash afresh.

export const ANTS_DARK = 'rgba(0,0,0,0.55)';
export const ANTS_LIGHT = 'rgba(255,255,255,0.95)';
const SOLID = [];

// One closed path per polyline of at least two points; `makePath` gives an empty path.
export function outlinePaths(outline, makePath) {
  const paths = [];
  for (const line of outline ?? []) {
    if (line.length < 2) continue;
    const path = makePath();
    path.moveTo(line[0].x, line[0].y);
    for (let i = 1; i < line.length; i++) path.lineTo(line[i].x, line[i].y);
    path.closePath();
    paths.push(path);
  }
  return paths;
}

export const antsWidth = (zoom) => Math.max(0.75, 1.5 / zoom);

// ctx draws in document coordinates; offset is the move tool's live drag, or none.
export function strokeAnts(ctx, paths, zoom, offset) {
  if (!paths || paths.length === 0) return;
  ctx.save();
  if (offset && (offset.x !== 0 || offset.y !== 0)) ctx.translate(offset.x, offset.y);
  ctx.lineWidth = antsWidth(zoom);
  const dash = [6 / zoom, 4 / zoom];
  ctx.lineDashOffset = 0;
  for (const path of paths) {
    ctx.setLineDash(SOLID);
    ctx.strokeStyle = ANTS_DARK;
    ctx.stroke(path);
    ctx.setLineDash(dash);
    ctx.strokeStyle = ANTS_LIGHT;
    ctx.stroke(path);
  }
  ctx.restore();
}

const WORDS = { rect: 'Rect', lasso: 'Lasso', wand: 'Wand' };

export function badgeText(sel) {
  if (!sel) return 'No selection';
  return `${WORDS[sel.source] ?? 'Selection'} ${sel.w}×${sel.h}`;
}
