// The New image, Resize image and Canvas size dialogs.
import { byId } from './dom.js';
import { afterWork, busyWhen, BUSY_TEXT, isBusyWork } from '../app/busy.js';

export const MAX_SIDE = 8192;

// Leading base-10 digits of each field; a pair only when both sides are 1..8192.
export function parseSizePair(wText, hText) {
  const w = parseInt(wText, 10);
  const h = parseInt(hText, 10);
  const ok = (n) => Number.isInteger(n) && n > 0 && n <= MAX_SIDE;
  return ok(w) && ok(h) ? { w, h } : null;
}

export const readSizeFields = (wId, hId) => parseSizePair(byId(wId).value, byId(hId).value);

// Aspect-locked partner side: never 0.
export const lockedSide = (typed, docTyped, docOther) => Math.max(1, Math.round((typed * docOther) / docTyped));

// The dialog's work, behind the busy cue when it makes or changes a large image; the dialog
// closes once it is done, unless the App refused the size (it then stays open). Clicks while
// large work waits for its cue are ignored. A dialog whose document was replaced or resized since
// it opened (by an agent) closes as Cancel instead of acting on the size it showed.
function confirmWith(app, dialogId, text) {
  let pending = false;
  return (large, work) => {
    if (pending) return;
    const dialog = byId(dialogId);
    const questions = app.documentQuestions;
    if (questions?.lost(dialog)) return;
    // Its own work replaces or resizes the document: that is no reason to close it as Cancel.
    questions?.forget(dialog);
    const result = busyWhen(large, text, work);
    pending = result instanceof Promise;
    afterWork(result, (done) => {
      pending = false;
      if (done !== false) dialog.close();
      else if (dialog.open) questions?.watch(dialog);
    });
  };
}

export function installDocumentDialogs(app, { resizeImage, resizeCanvas }) {
  for (const id of ['new-dialog', 'resize-dialog', 'canvas-dialog']) {
    const dialog = byId(id);
    for (const button of dialog.querySelectorAll('[data-close]')) button.addEventListener('click', () => dialog.close());
    // Enter in a size field neither applies nor closes the dialog (by a form's first button or
    // otherwise): the user confirms with the dialog's own button.
    dialog.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && event.target.matches('input:not([type="checkbox"])')) event.preventDefault();
    });
  }

  for (const preset of byId('new-presets').querySelectorAll('button[data-w]')) {
    preset.addEventListener('click', () => {
      byId('new-w').value = preset.dataset.w;
      byId('new-h').value = preset.dataset.h;
    });
  }
  // Whether a change from the current size to size is large work.
  const large = (size) => isBusyWork(size.w, size.h) || isBusyWork(app.compositor.width, app.compositor.height);
  const confirmNew = confirmWith(app, 'new-dialog', BUSY_TEXT.newDocument);
  byId('new-ok').addEventListener('click', () => {
    const size = readSizeFields('new-w', 'new-h');
    if (!size) return;
    // The App refuses a size the GPU cannot hold (with a toast); the dialog then stays open.
    const background = byId('new-bg').value;
    confirmNew(isBusyWork(size.w, size.h), () => app.newDocument(size.w, size.h, { background }));
  });

  const rw = byId('resize-w');
  const rh = byId('resize-h');
  const lock = byId('resize-lock');
  rw.addEventListener('input', () => {
    const v = Number(rw.value);
    if (lock.checked && v > 0) rh.value = String(lockedSide(v, app.compositor.width, app.compositor.height));
  });
  rh.addEventListener('input', () => {
    const v = Number(rh.value);
    if (lock.checked && v > 0) rw.value = String(lockedSide(v, app.compositor.height, app.compositor.width));
  });
  const confirmResize = confirmWith(app, 'resize-dialog', BUSY_TEXT.transform);
  byId('resize-ok').addEventListener('click', () => {
    const size = readSizeFields('resize-w', 'resize-h');
    if (!size) return;
    // A size the GPU cannot hold is refused with a toast; the dialog then stays open.
    confirmResize(large(size), () => resizeImage(app, size.w, size.h));
  });

  const anchor = { x: 0.5, y: 0.5 };
  const grid = byId('anchor-grid');
  grid.addEventListener('click', (event) => {
    const button = event.target.closest('button[data-ax]');
    if (!button) return;
    anchor.x = Number(button.dataset.ax);
    anchor.y = Number(button.dataset.ay);
    for (const b of grid.querySelectorAll('button')) b.classList.toggle('selected', b === button);
  });
  const confirmCanvas = confirmWith(app, 'canvas-dialog', BUSY_TEXT.transform);
  byId('canvas-ok').addEventListener('click', () => {
    const size = readSizeFields('canvas-w', 'canvas-h');
    if (!size) return;
    const { x, y } = anchor;
    confirmCanvas(large(size), () => resizeCanvas(app, size.w, size.h, x, y));
  });
  return { canvasAnchor: anchor };
}
