// Overlay cursors: the pan hand drawn as SVG at the chosen cursor scale, and the
// scale kept in local storage. Only the three sizes the menu offers are accepted.

export const CURSOR_SCALE_KEY = 'osselpaint:cursor-scale';
export const cursorScaleNames = { 1: 'Normal', 2: 'Large', 3: 'Extra large' };

export const isCursorScale = (n) => n === 1 || n === 2 || n === 3;

// Stored text → scale; anything but "1", "2" or "3" (after trimming) gives 1.
export function parseCursorScale(text) {
  if (typeof text !== 'string' || text.trim() === '') return 1;
  const n = Number(text);
  return isCursorScale(n) ? n : 1;
}

export function readStoredCursorScale(storage) {
  try {
    return parseCursorScale(storage.getItem(CURSOR_SCALE_KEY));
  } catch {
    return 1;
  }
}

export function storeCursorScale(storage, scale) {
  try {
    storage.setItem(CURSOR_SCALE_KEY, String(scale));
  } catch {
    // Storage unavailable: the change lasts until the page is reloaded.
  }
}

const OPEN_HAND =
  'M11 30C9 27 5 23 3.5 20C2.5 18 4.5 16 6.5 17.5L10 21L10 8C10 5.5 14 5.5 14 8L14 16L14 5C14 2.5 18 2.5 18 5' +
  'L18 16L18 6C18 3.5 22 3.5 22 6L22 16.5L22 9C22 6.5 26 6.5 26 9L26 21C26 26 23 29 21 30Z';
const FIST =
  'M10 30C8 27 6 24 6 20L6 16C6 14 10 14 10 16L10 13C10 11 14 11 14 13L14 12.5C14 10.5 18 10.5 18 12.5L18 13' +
  'C18 11 22 11 22 13L22 14C22 12 26 12 26 14L26 21C26 26 23 29 21 30ZM10 16L10 19M14 13L14 18M18 13L18 18M22 14L22 18';

export function panCursor(grabbing, scale) {
  const side = Math.round(26 * scale);
  const hx = Math.round(15 * scale);
  const hy = Math.round(13 * scale);
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="${side}" height="${side}" viewBox="0 0 32 32">` +
    '<g fill="#fff" stroke="#000" stroke-width="1.4" stroke-linejoin="round" stroke-linecap="round">' +
    `<path d="${grabbing ? FIST : OPEN_HAND}"/></g></svg>`;
  return `url("data:image/svg+xml,${encodeURIComponent(svg)}") ${hx} ${hy}, ${grabbing ? 'grabbing' : 'grab'}`;
}

// The overlay cursor for a tool; the pan hand comes from the current cursors.
export function toolCursor(key, openHand) {
  if (key === 'pan') return openHand;
  if (key === 'move') return 'move';
  if (key === 'eyedropper') return 'copy';
  return 'crosshair';
}
