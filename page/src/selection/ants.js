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
// lines on its edge are drawn whole. Shifts are rounded to whole canvas pixels: the canvas
// draws a path it has drawn before at another whole-pixel position as fast as at the same one,
// and at a fractional one as slowly as a new path (a few hundred milliseconds for a large outline).
export function strokeOutline(ctx, d, zoom, offset) {
  if (!d.path && !d.extras.length) return;
  const t = ctx.getTransform();
  const whole = (v, scale) => (scale ? Math.round(v * scale) / scale : v);
  ctx.save();
  if (offset && (offset.x !== 0 || offset.y !== 0)) ctx.translate(whole(offset.x, t.a), whole(offset.y, t.d));
  if (d.clip) {
    const m = antsWidth(zoom) / 2;
    ctx.beginPath();
    ctx.rect(d.clip.x - m, d.clip.y - m, d.clip.w - 1 + 2 * m, d.clip.h - 1 + 2 * m);
    ctx.clip();
  }
  const shifted = (path, dx, dy) => {
    const x = whole(dx, t.a);
    const y = whole(dy, t.d);
    ctx.translate(x, y);
    strokeAnts(ctx, path, zoom, null);
    ctx.translate(-x, -y);
  };
  shifted(d.path, d.dx, d.dy);
  for (const e of d.extras) shifted(e.path, e.dx, e.dy);
  ctx.restore();
}

// While a drag moves the outline its picture only shifts: it is stroked once into a bitmap
// covering the outline's whole extent on the canvas (parts scrolled out of view appear when
// dragged in), and each frame places that bitmap at the offset instead of stroking again. The
// first frame of a drag is stroked as before: an agent's gesture often shows only one, and a
// bitmap made for it would cost a stroke more.
// Making it strokes the whole extent, which costs more with its area than a frame stroked on
// the layer (clipped to it): past a few times the layer's area, or a side a GPU may refuse,
// the drag strokes each frame instead, as zoomed far into a large selection.
export const ANTS_BITMAP_MAX_SIDE = 8192;
export const ANTS_BITMAP_LAYER_AREAS = 4;
// The web view rasterises a small canvas (up to about 128 × 128 pixels) on another path than the
// layer's, with other antialiasing at corners: a bitmap no smaller than this draws as the layer does.
const ANTS_BITMAP_MIN_SIDE = 256;

// The canvas pixels, whole, that the outline of box (x, y, w, h) can touch when drawn under the
// scale (a, d) and position (e, f) of t at zoom, into out (a line width and a pixel of
// antialiasing around the box); null when they exceed the bitmap limits for a layer of
// layerArea pixels.
export function antsExtent(box, t, zoom, layerArea, out) {
  const m = antsWidth(zoom) * Math.max(t.a, t.d) + 1;
  const x = Math.floor(t.a * box.x + t.e - m);
  const y = Math.floor(t.d * box.y + t.f - m);
  out.x = x;
  out.y = y;
  out.w = Math.ceil(t.a * (box.x + box.w) + t.e + m) - x;
  out.h = Math.ceil(t.d * (box.y + box.h) + t.f + m) - y;
  const fits = out.w <= ANTS_BITMAP_MAX_SIDE && out.h <= ANTS_BITMAP_MAX_SIDE &&
    out.w * out.h <= ANTS_BITMAP_LAYER_AREAS * layerArea;
  return fits ? out : null;
}

// The one bitmap of a dragged outline, and what it was stroked for: the selection record, the
// zoom, the canvas's transform and size and the device pixel ratio. Anything else strokes it again.
export class AntsBitmap {
  constructor() {
    this.canvas = null;
    this.sel = null;
    this.zoom = 0;
    this.t = { a: 0, d: 0, e: 0, f: 0 };
    this.width = 0;
    this.height = 0;
    this.ratio = 0;
    this.extent = { x: 0, y: 0, w: 0, h: 0 };
    this.made = 0; // counts strokes into the bitmap
    this.dragged = null; // the selection a frame of the drag was stroked for, before any bitmap
  }

  holds(sel, zoom, t, canvas, ratio) {
    const k = this.t;
    return !!this.canvas && this.sel === sel && this.zoom === zoom && k.a === t.a && k.d === t.d &&
      k.e === t.e && k.f === t.f && this.width === canvas.width && this.height === canvas.height &&
      this.ratio === ratio;
  }

  // Draws the outline of sel (drawing: how, see strokeOutline) on ctx, which draws in document
  // coordinates without rotation or skew, shifted by offset; false, having drawn nothing, for the
  // drag's first frame and when the extent is too large.
  draw(ctx, sel, drawing, zoom, offset) {
    const t = ctx.getTransform();
    const ratio = globalThis.devicePixelRatio || 1;
    if (!this.holds(sel, zoom, t, ctx.canvas, ratio)) {
      if (this.dragged !== sel) {
        this.dragged = sel;
        return false;
      }
      if (!this.make(ctx, sel, drawing, zoom, t, ratio)) return false;
    }
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.drawImage(this.canvas, this.extent.x + offset.x * t.a, this.extent.y + offset.y * t.d);
    ctx.restore();
    return true;
  }

  make(ctx, sel, drawing, zoom, t, ratio) {
    const ext = antsExtent(sel, t, zoom, ctx.canvas.width * ctx.canvas.height, this.extent);
    if (!ext) {
      this.release();
      return false;
    }
    const c = (this.canvas ??= ctx.canvas.ownerDocument.createElement('canvas'));
    const bctx = c.getContext('2d');
    const w = Math.max(ext.w, ANTS_BITMAP_MIN_SIDE);
    const h = Math.max(ext.h, ANTS_BITMAP_MIN_SIDE);
    if (c.width !== w || c.height !== h) {
      c.width = w;
      c.height = h;
    } else {
      bctx.setTransform(1, 0, 0, 1, 0, 0);
      bctx.clearRect(0, 0, w, h);
    }
    bctx.setTransform(t.a, 0, 0, t.d, t.e - ext.x, t.f - ext.y);
    strokeOutline(bctx, drawing, zoom, null);
    this.made++;
    this.sel = sel;
    this.zoom = zoom;
    Object.assign(this.t, { a: t.a, d: t.d, e: t.e, f: t.f });
    this.width = ctx.canvas.width;
    this.height = ctx.canvas.height;
    this.ratio = ratio;
    return true;
  }

  // Gives the bitmap's memory back at once rather than when it is collected.
  release() {
    this.dragged = null;
    if (!this.canvas) return;
    this.canvas.width = 0;
    this.canvas.height = 0;
    this.canvas = null;
    this.sel = null;
  }
}

const WORDS = { rect: 'Rect', ellipse: 'Ellipse', lasso: 'Lasso', wand: 'Wand' };

export function badgeText(sel) {
  if (!sel) return 'No selection';
  return `${WORDS[sel.source] ?? 'Selection'} ${sel.w}×${sel.h}`;
}
