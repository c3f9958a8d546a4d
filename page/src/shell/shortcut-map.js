// What a key press outside menus and dialogs means. Pure, so the whole map is
// tested without a window; the listener in shortcuts.js carries it out.

export const toolLetters = Object.freeze({
  b: 'brush', h: 'chalk', e: 'eraser', g: 'fill', i: 'eyedropper', l: 'line', c: 'curve',
  r: 'rect', o: 'ellipse', m: 'move', s: 'select', k: 'lasso', w: 'wand',
});

const withCtrl = {
  z: (shift) => (shift ? 'redo' : 'undo'),
  y: () => 'redo',
  x: () => 'cut',
  c: (shift) => (shift ? 'copy-merged' : 'copy'),
  d: () => 'deselect',
};

// One of: { action, prevent, closeMenus }, { tool, prevent }, { sizeStep },
// { escape: true }, { commit: true }, or null for a key that means nothing here.
export function shortcutFor({ key, ctrlKey = false, metaKey = false, shiftKey = false }) {
  const mod = ctrlKey || metaKey;
  const k = key.length === 1 ? key.toLowerCase() : key;
  if (mod && k === 's') return { action: shiftKey ? 'save-as' : 'save', prevent: true, closeMenus: true };
  if (mod && k === 'n' && !shiftKey) return { action: 'new', prevent: true, closeMenus: true };
  if (k === '+' || k === '=') return { action: 'zoom-in', prevent: true };
  if (k === '-') return { action: 'zoom-out', prevent: true };
  if (mod) {
    // Ctrl+V is left to the window's paste event.
    const pick = withCtrl[k];
    return pick ? { action: pick(shiftKey), prevent: true } : null;
  }
  if (k === 'Escape') return { escape: true };
  if (k === 'Enter') return { commit: true };
  if (Object.hasOwn(toolLetters, k)) return { tool: toolLetters[k] };
  if (k === '[') return { sizeStep: -2 };
  if (k === ']') return { sizeStep: 2 };
  if (k === '1') return { action: 'zoom-100' };
  if (k === '0') return { action: 'zoom-fit' };
  // Space switches to the pan tool (it is not a hold-to-pan key).
  if (k === ' ') return { tool: 'pan', prevent: true };
  return null;
}
