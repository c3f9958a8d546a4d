// Where the Recent panel goes: beside its trigger, on the side with room, never
// closer than 12 px to the viewport's edges. Pure, so it is tested without a window.

const EDGE = 12;

// Trigger rectangle t {left, right, top}; viewport width and height.
export function recentPanelLimits(t, viewportWidth, viewportHeight) {
  const right = viewportWidth - t.right - EDGE;
  const left = t.left - EDGE;
  const toLeft = right < 360 && left > right;
  const available = Math.max(0, toLeft ? left : right);
  return {
    toLeft,
    minWidth: Math.min(560, available),
    maxWidth: Math.min(720, available),
    maxHeight: Math.max(0, viewportHeight - 2 * EDGE),
  };
}

// Panel size p {width, height} as measured after the limits were applied.
export function recentPanelPosition(t, p, viewportHeight, toLeft) {
  return {
    // The panel overlaps the trigger by one pixel.
    left: toLeft ? t.left - p.width + 1 : t.right - 1,
    top: Math.max(EDGE, Math.min(t.top - 4, viewportHeight - p.height - EDGE)),
  };
}
