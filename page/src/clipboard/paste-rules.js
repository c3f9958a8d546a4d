// Pure rules of a paste: the size question's text and where the image lands.

export const pasteSizeQuestion = (w, h, W, H) =>
  `The clipboard image is ${w} × ${h} px; this blank canvas is ${W} × ${H} px. ` +
  `Enlarge it to ${Math.max(w, W)} × ${Math.max(h, H)} px to keep the whole image?`;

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
