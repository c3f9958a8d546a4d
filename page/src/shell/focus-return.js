// A slider or checkbox keeps the keyboard focus after the pointer lets go of it, and a focused
// input counts as editable for the shortcuts, so tool letters, "[", "]" and Ctrl+Z would stay
// dead until the canvas was clicked. After a pointer release on one of them, outside dialogs,
// the stage takes the focus back. Text fields and the keyboard use of a slider keep it.
// A drop-down keeps the focus after a choice from its list too, and there its type-ahead takes the
// letters ("m" would make the blend mode Multiply, with no step to undo). Its list is the web
// view's own menu window: while it is open the page has lost the window's focus, and when it
// closes (a choice, the same entry again, or Escape) the focus comes back to the drop-down; then
// the stage takes it. A drop-down reached with Tab, or used with keys, keeps the focus.
import { onWindow } from './dom.js';

const HAND_BACK_TYPES = new Set(['range', 'checkbox', 'radio']);

// The control a press on this node operates (a label operates its control).
function controlOf(node) {
  if (!(node instanceof Element)) return null;
  const label = node.closest('label');
  const own = node.closest('input, select');
  return own || (label ? label.control : null);
}

const outsideDialogs = (control) => !control.closest('dialog');

export function handsFocusBack(control) {
  return control instanceof HTMLInputElement && HAND_BACK_TYPES.has(control.type) && outsideDialogs(control);
}

// A drop-down whose choice, made with the pointer, gives the focus back.
export function handsFocusBackAfterChoice(control) {
  return control instanceof HTMLSelectElement && outsideDialogs(control);
}

export function installFocusReturn(stage) {
  let pressed = null;
  let chosenBy = null; // the drop-down the pointer pressed, until a key
  let listOpen = null; // that drop-down, once its list took the window's focus
  let pending = null; // a control whose focus goes back to the stage after this task
  const handBack = (control) => {
    pending = control;
    // After this task: the control's own mouseup, change and click come first.
    setTimeout(() => {
      // A key that came first has handed it back already.
      if (pending !== control) return;
      pending = null;
      if (document.activeElement === control) stage.focus({ preventScroll: true });
    }, 0);
  };
  onWindow('pointerdown', (event) => {
    const control = controlOf(event.target);
    pressed = handsFocusBack(control) ? control : null;
    chosenBy = handsFocusBackAfterChoice(control) ? control : null;
    listOpen = null;
  }, { capture: true });
  onWindow('pointerup', () => {
    const control = pressed;
    pressed = null;
    if (control) handBack(control);
  }, { capture: true });
  onWindow('keydown', (event) => {
    const control = document.activeElement;
    const owed = event.key !== 'Tab' && control && (control === pending || control === listOpen);
    chosenBy = null;
    listOpen = null;
    if (!owed) return;
    // On a busy page the key can come in the same go as the focus coming back from the list (or
    // the release of a slider), before the stage has taken it: it is the stage's key all the same,
    // not the drop-down's type-ahead.
    pending = null;
    event.preventDefault();
    event.stopImmediatePropagation();
    stage.focus({ preventScroll: true });
    const { key, code, location, repeat, ctrlKey, shiftKey, altKey, metaKey } = event;
    stage.dispatchEvent(new KeyboardEvent('keydown', {
      key, code, location, repeat, ctrlKey, shiftKey, altKey, metaKey, bubbles: true, cancelable: true, composed: true,
    }));
  }, { capture: true });
  onWindow('blur', (event) => {
    if (event.target === window && chosenBy) listOpen = chosenBy;
  }, { capture: true });
  // The window's focus back from the list lands on the drop-down (more than once, as it comes).
  onWindow('focus', (event) => {
    if (listOpen && event.target === listOpen) handBack(listOpen);
  }, { capture: true });
  // A choice made while the drop-down kept the focus (a list that is part of the page).
  onWindow('change', (event) => {
    if (event.target === chosenBy && !listOpen && document.activeElement === chosenBy) handBack(chosenBy);
  }, { capture: true });
}
