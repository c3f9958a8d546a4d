// The host asks the person whether to wait for or reload a page whose thread has not answered
// for 15 s. The program's own work can hold the thread longer than that on a large document on a
// loaded machine (a merge, a canvas size, a copy of the whole picture): the host is told before
// such work starts, with how long it may hold the thread at most, so that nobody is offered a
// reload that would throw the work away. A script that hangs without saying so first (an
// agent's run_js) is still caught after the usual limit.
import { invoke } from '../bridge/invoke.js';

// The longest the program's own work may hold the thread before the host asks after all.
export const OWN_WORK_MS = 120_000;
// Work that goes on past a pause says so again, at most this often.
const AGAIN_EVERY_MS = 1000;

let depth = 0;
let toldAt = -Infinity;

// invoke sends at once, before the work that follows takes the thread.
function tell(ms) {
  toldAt = performance.now();
  invoke('page_work', { ms }).catch(() => {});
}

function begin() {
  depth += 1;
  if (depth === 1) tell(OWN_WORK_MS);
  else ownWorkGoesOn();
}

function end() {
  depth -= 1;
  if (depth === 0) tell(0);
}

// Long work between its steps: the time it may still hold the thread starts again.
export function ownWorkGoesOn() {
  if (depth > 0 && performance.now() - toldAt >= AGAIN_EVERY_MS) tell(OWN_WORK_MS);
}

// Runs work (its result, or a promise of it, is returned) as the program's own: the host holds
// its question while it runs. Work that never settles lets the host ask once the time is up.
export function asOwnWork(work) {
  begin();
  let result;
  try {
    result = work();
  } catch (err) {
    end();
    throw err;
  }
  if (result && typeof result.then === 'function') return Promise.resolve(result).finally(end);
  end();
  return result;
}
