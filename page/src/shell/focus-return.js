// A slider or checkbox keeps the keyboard focus after the pointer lets go of it, and a focused
// input counts as editable for the shortcuts, so tool letters, "[", "]" and Ctrl+Z would stay
// dead until the canvas was clicked. After a pointer release on one of them, outside dialogs,
// the stage takes the focus back. Text fields, selects and the keyboard use of a slider keep it.
import { onWindow } from './dom.js';

const HAND_BACK_TYPES = new Set(['range', 'checkbox', 'radio']);

// The control a press on this node operates (a label operates its control).
function controlOf(node) {
  if (!(node instanceof Element)) return null;
  const label = node.closest('label');
  return node instanceof HTMLInputElement ? node : label ? label.control : null;
}

export function handsFocusBack(control) {
  return control instanceof HTMLInputElement && HAND_BACK_TYPES.has(control.type) && !control.closest('dialog');
}

export function installFocusReturn(stage) {
  let pressed = null;
  onWindow('pointerdown', (event) => {
    const control = controlOf(event.target);
    pressed = handsFocusBack(control) ? control : null;
  }, { capture: true });
  onWindow('pointerup', () => {
    const control = pressed;
    pressed = null;
    if (!control) return;
    // After this task: the release's own mouseup, change and click come first.
    setTimeout(() => {
      if (document.activeElement === control) stage.focus({ preventScroll: true });
    }, 0);
  }, { capture: true });
}
