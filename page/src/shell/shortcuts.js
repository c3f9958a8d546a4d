// The window's keyboard shortcuts outside menus and dialogs.
import { anyDialogOpen, byId, onWindow } from './dom.js';
import { openMenu } from './menus.js';
import { shortcutFor } from './shortcut-map.js';
import { runReported } from './actions.js';

export function isEditableTarget(target) {
  if (!target || typeof target.matches !== 'function') return false;
  return target.matches('input, select, textarea') || target.isContentEditable === true;
}

// hooks: { app, actions, selectTool, setBrushSize, closeMenus }
export function installShortcuts({ app, actions, selectTool, setBrushSize, closeMenus }) {
  const run = (name) => runReported(actions, name, (message) => app.toast(message));
  onWindow('keydown', (event) => {
    if (event.defaultPrevented || event.isComposing || anyDialogOpen()) return;
    if (event.key === 'Escape' && openMenu()) {
      event.preventDefault();
      closeMenus();
      return;
    }
    if (isEditableTarget(event.target) || event.altKey) return;
    const what = shortcutFor(event);
    if (!what) return;
    if (what.prevent) event.preventDefault();
    if (what.closeMenus) closeMenus();
    if (what.action) run(what.action);
    // The key's own stamp: a press made before it may reach the page after it.
    else if (what.tool) selectTool(what.tool, event.timeStamp);
    else if (what.sizeStep) setBrushSize(app.state.size + what.sizeStep);
    else if (what.escape) {
      const escape = () => {
        const tool = app.toolManager.current;
        if (tool && typeof tool.cancel === 'function') tool.cancel();
        // A press its tool's cancel leaves held (a move drag) is abandoned too, before the switch.
        if (app.toolManager.personPressHeld()) app.toolManager.cancelGesture();
        app.setSelection(null);
        const popover = byId('color-popover');
        if (popover) popover.hidden = true;
        closeMenus();
        selectTool('pan');
      };
      // With a press held, the window may have sent its release before this key: the press's next
      // event tells whether the key came in it (see ToolManager.escapeDuringPress).
      if (app.toolManager.personPressHeld()) app.toolManager.escapeDuringPress(event.timeStamp, escape);
      else escape();
    } else if (what.commit) {
      const tool = app.toolManager.current;
      if (tool && typeof tool.commitNow === 'function') tool.commitNow();
    }
  });
}
