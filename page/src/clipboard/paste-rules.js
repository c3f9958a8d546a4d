// Pure rules of a paste: the size question's text and where the image lands.

// The canvas size offered for a w × h paste onto a W × H blank canvas: large enough for the
// image, but no side beyond `limit` (the largest side a document can have here).
export function pasteEnlargement(w, h, W, H, limit = Infinity) {
  return { w: Math.min(Math.max(w, W), Math.max(W, limit)), h: Math.min(Math.max(h, H), Math.max(H, limit)) };
}

// The question's text; null when the canvas cannot grow at all (the paste is then cropped).
export function pasteSizeQuestion(w, h, W, H, limit = Infinity) {
  const to = pasteEnlargement(w, h, W, H, limit);
  if (to.w === W && to.h === H) return null;
  const start = `The clipboard image is ${w} × ${h} px; this blank canvas is ${W} × ${H} px. `;
  if (to.w >= w && to.h >= h) return `${start}Enlarge it to ${to.w} × ${to.h} px to keep the whole image?`;
  return `${start}Enlarge it to ${to.w} × ${to.h} px (the largest this program can make) and crop the image to fit?`;
}

// Where a w × h paste lands: centred on the last pointer when known (halves upwards), else at
// the region's own place; then kept on a W × H canvas.
export function pastePlacement(region, lastPointer, W, H) {
  let { x, y } = region;
  const { w, h } = region;
  if (lastPointer) {
    x = Math.floor(lastPointer.x - w / 2 + 0.5);
    y = Math.floor(lastPointer.y - h / 2 + 0.5);
  }
  x = w >= W ? 0 : Math.min(Math.max(x, 0), W - w);
  y = h >= H ? 0 : Math.min(Math.max(y, 0), H - h);
  return { x, y };
}
