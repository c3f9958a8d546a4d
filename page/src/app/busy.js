// The busy cue for work that holds the page's one thread for a while (a fill or an effect on a
// large layer, a history snapshot, opening or saving): a busy cursor over the whole window and a
// status text. The page cannot repaint while it works, so the cue is painted first and the work
// starts after; the cue goes when the work ends, failure included.

import { asOwnWork } from './own-work.js';

// Whole-layer work on this many pixels passes about 200 ms on this machine's software GL.
export const BUSY_PIXELS = 2048 * 2048;

export const isBusyWork = (width, height) => width * height >= BUSY_PIXELS;

// Texts of the cue.
export const BUSY_TEXT = Object.freeze({
  open: 'Opening image…',
  import: 'Importing image…',
  save: 'Saving image…',
  newDocument: 'Making the image…',
  transform: 'Transforming image…',
  undo: 'Undoing…',
  redo: 'Redoing…',
  history: 'Going back in history…',
  effect: 'Applying effect…',
});

let depth = 0;
// The work behind the cue that has not ended yet.
const running = new Set();

// Resolves once a frame with the cue has been drawn (or soon, in a page that draws no frames).
function afterNextPaint(win) {
  return new Promise((resolve) => {
    const fallback = win.setTimeout(resolve, 100);
    win.requestAnimationFrame(() => win.setTimeout(() => {
      win.clearTimeout(fallback);
      resolve();
    }, 0));
  });
}

// The host hears that the work is the program's own (see own-work.js).
export function withBusy(text, work, doc = document) {
  const done = asOwnWork(() => busyRun(text, work, doc));
  running.add(done);
  const forget = () => running.delete(done);
  done.then(forget, forget);
  return done;
}

// Settles once no work behind the cue is left, including work that started meanwhile; never fails.
export async function busyWorkSettled() {
  while (running.size > 0) await Promise.allSettled([...running]);
}

async function busyRun(text, work, doc) {
  const { body } = doc;
  const status = doc.getElementById('status-msg');
  depth += 1;
  body.classList.add('busy');
  body.setAttribute('aria-busy', 'true');
  if (status) {
    status.textContent = text;
    status.classList.remove('fade');
  }
  try {
    await afterNextPaint(doc.defaultView);
    return await work();
  } finally {
    depth -= 1;
    if (depth === 0) {
      body.classList.remove('busy');
      body.removeAttribute('aria-busy');
    }
    // A message raised meanwhile (an error, say) stays.
    if (status && status.textContent === text) status.classList.add('fade');
  }
}

// Runs work at once when it is small, so its result and its changes are there when this returns;
// large work goes behind the cue and the promise of its result is returned instead.
export function busyWhen(large, text, work, doc = document) {
  return large ? withBusy(text, work, doc) : work();
}

// then(result) for a result of busyWhen, at once when it is a plain value. A failure of large
// work is logged (small work throws to the caller as usual).
export function afterWork(result, then) {
  if (result && typeof result.then === 'function') {
    return result.then(then, (err) => console.error(String(err?.message ?? err)));
  }
  return then(result);
}
