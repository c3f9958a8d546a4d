// selectTool is the one way the page switches tools: the tool manager, the
// toolbar highlight, the options strip, the hint line and the overlay cursor.
import { byId } from './dom.js';
import { panCursor, toolCursor } from './cursors.js';

export const toolHints = Object.freeze({
  move: 'Drag to move the active layer',
  pan: 'Drag to pan · Mouse wheel to zoom',
  eyedropper: 'Click to pick a colour from the flattened image',
});

// A tool's name as its toolbar button gives it ("Fill", "Move layer"); the key where none does.
export function toolDisplayName(key) {
  const button = document.querySelector(`#toolbar [data-tool="${key}"]`);
  return button?.getAttribute('aria-label') || key;
}

export function createToolSelection(app, initialScale) {
  const overlay = byId('overlay-canvas');
  let current = 'brush';
  let openHand = panCursor(false, initialScale);
  let grabbingHand = panCursor(true, initialScale);

  // at: the time stamp of the person's key that chose the tool, if one did.
  //
  // The window hands the page the pointer's events one after another, each once the page took
  // the one before, and keys apart from them: on a busy page a key pressed just after a stroke
  // can come before the stroke's release, or even before its press. So a tool chosen while the
  // person holds a press takes over once the press ends, and the press is kept as its release
  // makes it; and a press made before the key goes to the tool it was made with (see
  // ToolManager.handleDown).
  function selectTool(key, at = null) {
    const manager = app.toolManager;
    if (manager.personPressHeld()) {
      manager.whenPressEnds(() => selectTool(key));
      return;
    }
    manager.personChose(at !== null && key !== current ? { at, before: current, again: () => selectTool(key) } : null);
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
