// The View menu's cursor sizes and the shell's cursor scale.
import { byId } from './dom.js';
import { cursorScaleNames, isCursorScale, storeCursorScale } from './cursors.js';
import { radioLabel } from './radio-menu.js';

export function createCursorScale({ initial, storage, rebuildCursors, toast }) {
  let scale = initial;
  const buttons = () => [...byId('cursor-size-menu').querySelectorAll('[data-cursor-scale]')];

  function refreshMenu() {
    for (const button of buttons()) {
      const n = Number(button.dataset.cursorScale);
      button.textContent = radioLabel(cursorScaleNames[n], n === scale);
    }
  }

  function setCursorScale(n) {
    if (!isCursorScale(n)) throw new RangeError('The cursor scale must be 1, 2 or 3');
    scale = n;
    storeCursorScale(storage, n);
    rebuildCursors(n);
    refreshMenu();
  }

  refreshMenu();
  for (const button of buttons()) {
    button.addEventListener('click', () => {
      const n = Number(button.dataset.cursorScale);
      setCursorScale(n);
      toast(`Cursor size: ${cursorScaleNames[n].toLowerCase()}`);
    });
  }
  return { setCursorScale, cursorScale: () => scale };
}
