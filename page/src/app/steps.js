// Long work written as a generator that yields between its steps (a band of an effect's pass, one
// layer of a transform): drained at once where the caller needs its result now, or in slices of
// time with the page's thread given back between them, so that the window repaints, the host's
// check that the page answers is answered and queued work moves on. Both run the same steps, so
// both make the same pixels.

import { memoryRefusal } from './memory-rules.js';

// Time, not a count of steps: a step may cost a millisecond or a whole pass of a large layer.
export const STEP_SLICE_MS = 250;

// Steps yield this once their checks have passed, before their first change: a caller that must
// do something first (an agent's command finishes a person's press) does it there. It is no pause.
export const CHECKED = Symbol('checked');

export function drain(steps) {
  for (;;) {
    const { done, value } = steps.next();
    if (done) return value;
  }
}

// What a step yields when the work must go on without giving the thread back (a document half
// transformed must not be shown or edited): the pause then only waits for the GPU and tells
// progress.
export const HOLD_THREAD = Symbol('hold the thread');

// The pause between steps: the GPU's queued work is waited for (drawing calls return long before
// software GL has drawn them, and the next task would pay for it), then, once sliceMs have gone
// by, the thread is given back for one task and progress is told. `held()` is the pause after a
// HOLD_THREAD step.
export function slicePauses(gl, { sliceMs = STEP_SLICE_MS, progress = null, win = window } = {}) {
  let sliceEnd = performance.now() + sliceMs;
  const pause = async () => {
    gl.finish();
    if (performance.now() < sliceEnd) return;
    await new Promise((resolve) => win.setTimeout(resolve, 0));
    progress?.();
    sliceEnd = performance.now() + sliceMs;
  };
  pause.held = () => {
    gl.finish();
    progress?.();
  };
  return pause;
}

// A failure of a step or of a pause ends the steps (their finally blocks run) and is thrown.
// onChecked: called where the steps yield CHECKED.
export async function drainInSteps(steps, pause, onChecked = null) {
  let finished = false;
  try {
    for (;;) {
      const { done, value } = steps.next();
      if (done) {
        finished = true;
        return value;
      }
      if (value === CHECKED) onChecked?.();
      else if (value === HOLD_THREAD) pause.held?.();
      else await pause();
    }
  } finally {
    if (!finished) steps.return();
  }
}

// Large work that this machine's free memory cannot hold is refused before its first change.
export class MemoryRefusal extends Error {}

// `needed`: bytes beyond what the page holds now (memory-rules.js); app.freeMemory() gives the
// machine's free bytes, or null when unknown (nothing is refused then). The sentence, or null.
export function memoryShortfall(app, what, needed) {
  return memoryRefusal(what, needed, app.freeMemory ? app.freeMemory() : null);
}

export function requireMemory(app, what, needed) {
  const sentence = memoryShortfall(app, what, needed);
  if (sentence) throw new MemoryRefusal(sentence);
}

// Drains steps where the caller wants a plain answer: a refusal for memory is shown and gives false.
export function drainOrRefuse(app, steps) {
  try {
    return drain(steps);
  } catch (err) {
    if (!(err instanceof MemoryRefusal)) throw err;
    app.toast(err.message);
    return false;
  }
}
