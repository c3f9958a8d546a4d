// selectTool is the one way the page switches tools: the tool manager, the
// toolbar highlight, the options strip, the hint line and the overlay cursor.
import { byId } from './dom.js';
import { panCursor, toolCursor } from './cursors.js';

export const toolHints = Object.freeze({
  move: 'Drag to move the active layer',
  pan: 'Drag to pan · Mouse wheel to zoom',
  eyedropper: 'Click to pick a colour from the flattened image',
});

export function createToolSelection(app, initialScale) {
  const overlay = byId('overlay-canvas');
  let current = 'brush';
  let openHand = panCursor(false, initialScale);
  let grabbingHand = panCursor(true, initialScale);

  function selectTool(key) {
    current = key;
    app.toolManager.select(key);
    for (const button of document.querySelectorAll('#toolbar [data-tool]')) {
      button.classList.toggle('active', button.dataset.tool === key);
    }
    for (const group of document.querySelectorAll('#toolstrip .strip-group')) {
      group.classList.toggle('visible', group.dataset.for.split(/\s+/).includes(key));
    }
    byId('strip-hint').textContent = Object.hasOwn(toolHints, key) ? toolHints[key] : '';
    overlay.style.cursor = toolCursor(key, openHand);
  }

  return {
    selectTool,
    currentTool: () => current,
    setPanCursor: (grabbing) => {
      overlay.style.cursor = grabbing ? grabbingHand : openHand;
    },
    rebuildCursors(scale) {
      openHand = panCursor(false, scale);
      grabbingHand = panCursor(true, scale);
      selectTool(current);
    },
  };
}

export function installToolbar(selectTool) {
  const toolbar = byId('toolbar');
  toolbar.addEventListener('click', (event) => {
    const button = event.target.closest('[data-tool]');
    if (button) {
      selectTool(button.dataset.tool);
      return;
    }
    const header = event.target.closest('.group-header');
    if (header) header.closest('.tool-group').classList.toggle('open');
  });
}
