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
// Frames of a large document hold the host's question while they keep coming.
let framesHeld = false;
// Scripts running now (an agent's run_js): frames meanwhile hold nothing, so that a script that
// hangs is caught at the usual limit.
let scripts = 0;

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
  if (depth === 0) {
    framesHeld = false;
    tell(0);
  }
}

// One frame of a large document (a whole composite of its layers may take seconds on a loaded
// machine): said at most once a second while frames keep coming, and their end once more() says
// that no frame follows. Frames during other own work are covered by it.
export function asOwnFrame(frame, more) {
  if (scripts > 0) {
    frame();
    return;
  }
  if (depth === 0 && (!framesHeld || performance.now() - toldAt >= AGAIN_EVERY_MS)) {
    framesHeld = true;
    tell(OWN_WORK_MS);
  }
  try {
    frame();
  } finally {
    if (framesHeld && depth === 0 && !more()) {
      framesHeld = false;
      tell(0);
    }
  }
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

// Runs a script that is not the program's own (its promise is returned): what frames held ends
// before it starts.
export async function asScript(work) {
  scripts += 1;
  if (framesHeld && depth === 0) {
    framesHeld = false;
    tell(0);
  }
  try {
    return await work();
  } finally {
    scripts -= 1;
  }
}
