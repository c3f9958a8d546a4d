// An agent's long command run as steps (see app/steps.js): the page's thread is given back
// between slices, the host hears that the command moves on, the busy cue shows on a large
// document, and a person's pointer stays out of the canvas meanwhile, as during a gesture. Where
// the steps say their checks passed, the job hears it (job.beforeChange).
import { isBusyWork, withBusy } from '../app/busy.js';
import { ownWorkGoesOn } from '../app/own-work.js';
import { drainInSteps, slicePauses, STEP_SLICE_MS } from '../app/steps.js';

// How long a slice works before the thread is given back (tests shorten it).
export const commandSlice = { ms: STEP_SLICE_MS };

export function runCommandSteps(app, job, busyText, steps) {
  const manager = app.toolManager;
  const gl = app.compositor.renderer.getContext();
  const run = async () => {
    const scripted = manager.scripted;
    manager.scripted = true;
    try {
      const progress = () => {
        ownWorkGoesOn();
        job?.progress();
      };
      return await drainInSteps(steps, slicePauses(gl, { sliceMs: commandSlice.ms, progress }), job?.beforeChange);
    } finally {
      manager.scripted = scripted;
    }
  };
  const { width, height } = app.compositor;
  return isBusyWork(width, height) ? withBusy(busyText, run) : run();
}
