// Tools driven as a pointer would drive them: press, moves and release through the tool
// manager, so strokes, fills and moves clip, preview and enter the history as the user's do.
import { TOOL_KEYS } from '../tools/tool-manager.js';
import { checkText, fail } from './checks.js';

export function chooseTool(hooks, key) {
  checkText(key, 'tool', `one of ${TOOL_KEYS.join(', ')}`);
  if (!TOOL_KEYS.includes(key)) fail(`tool must be one of: ${TOOL_KEYS.join(', ')} (got ${JSON.stringify(key)})`);
  hooks.selectTool(key);
}

// stop (optional) is asked before each further point: once it says so, the gesture ends where it
// got to. Gives the number of points used.
export function simulateGesture(app, hooks, key, points, { shift = false, stop = null } = {}) {
  app.compositor.requireContext();
  chooseTool(hooks, key);
  const manager = app.toolManager;
  const tool = manager.current;
  const R = manager.glCanvas.getBoundingClientRect();
  const { width, height } = app.compositor;
  const record = (p) => ({
    button: 0,
    shiftKey: shift,
    ctrlKey: false,
    altKey: false,
    metaKey: false,
    clientX: R.left + (p.x / width) * R.width,
    clientY: R.top + (p.y / height) * R.height,
  });
  const first = points[0];
  manager.pointerDown = true;
  manager.lastDoc = first;
  app.setStatusPos(first);
  tool.onDown?.(first, record(first));
  let used = 1;
  for (; used < points.length; used++) {
    if (stop?.()) break;
    const p = points[used];
    app.setStatusPos(p);
    tool.onMove?.(p, record(p), true, manager.lastDoc);
    manager.lastDoc = p;
  }
  const last = points[used - 1];
  manager.pointerDown = false;
  tool.onUp?.(last, record(last));
  manager.clearOverlay();
  app.requestRender();
  return used;
}

// A gesture of an agent's command that its time limit ended early fails with what it did.
export function gestureOfJob(app, hooks, job, name, key, points, options = {}) {
  const used = simulateGesture(app, hooks, key, points, { ...options, stop: job?.shouldStop });
  if (used < points.length) {
    const after = Math.round((Date.now() - job.started) / 100) / 10;
    fail(`${name} was stopped after ${after} s, when its time ran out: ${used} of ${points.length} points were ` +
      'used, and what they did stays in the document (history undo takes it back)');
  }
}

// What the person and the agent both read when a press in the window was finished for an agent's
// command: `label` the history step it became, or null when it made none.
export function pressFinishedText(label, name) {
  const kept = label ? ` as its own step, "${label}",` : '';
  return `The press in the window was finished${kept} before the agent's ${name} — press again to go on`;
}

// A person's press under way (a stroke, a shape, a move drag) is finished, as its release would
// finish it, before an agent's command changes the document under it or takes its tool away;
// the status bar and the command's messages say so. The agent does not wait for the release.
export function finishPersonsPress(app, name) {
  const manager = app.toolManager;
  if (!manager?.pointerDown) return;
  const top = app.history.undoStack.at(-1);
  try {
    manager.finishGesture();
  } catch (err) {
    // The press is over all the same (what its release could not keep is dropped); the agent's
    // command still runs.
    console.error('finishing a press for automation', err);
  }
  const now = app.history.undoStack.at(-1);
  app.toast(pressFinishedText(now !== top ? now?.label ?? null : null, name));
}
