// Tools driven as a pointer would drive them: press, moves and release through the tool
// manager, so strokes, fills and moves clip, preview and enter the history as the user's do.
import { TOOL_KEYS } from '../tools/tool-manager.js';
import { toolDisplayName } from '../shell/tool-selection.js';
import { checkText, fail } from './checks.js';
import { colourHex } from './colour.js';

// A long gesture gives the page's thread back after this much work, so that the window repaints,
// the host's check that the page answers is answered and queued work moves on. Time, not a count
// of points: a point may cost a microsecond or a whole pass.
export const GESTURE_SLICE_MS = 250;
// The first slice's points, before the rate is known.
const FIRST_SLICE_POINTS = 16;
const SHOW_EVERY_MS = 1000;

export function checkTool(key) {
  checkText(key, 'tool', `one of ${TOOL_KEYS.join(', ')}`);
  if (!TOOL_KEYS.includes(key)) fail(`tool must be one of: ${TOOL_KEYS.join(', ')} (got ${JSON.stringify(key)})`);
  return key;
}

export function chooseTool(hooks, key) {
  hooks.selectTool(checkTool(key));
}

// The press of a gesture: the tool chosen, the canvas measured once, the first point down.
function pressFor(app, hooks, key, points, shift) {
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
  return { manager, tool, record, R };
}

function release(app, { manager, tool, record }, last) {
  manager.pointerDown = false;
  tool.onUp?.(last, record(last));
  manager.clearOverlay();
  app.requestRender();
}

function move(manager, tool, record, p) {
  tool.onMove?.(p, record(p), true, manager.lastDoc);
  manager.lastDoc = p;
}

// stop (optional) is asked before each further point: once it says so, the gesture ends where it
// got to. Gives the number of points used. All in one go: for gestures of a few points.
export function simulateGesture(app, hooks, key, points, { shift = false, stop = null } = {}) {
  const press = pressFor(app, hooks, key, points, shift);
  const { manager, tool, record } = press;
  let used = 1;
  for (; used < points.length; used++) {
    if (stop?.()) break;
    const p = points[used];
    app.setStatusPos(p);
    move(manager, tool, record, p);
  }
  release(app, press, points[used - 1]);
  return used;
}

const nextTask = (win) => new Promise((resolve) => win.setTimeout(resolve, 0));

// The same gesture in slices of about sliceMs, the page's thread given back between them. Within a
// slice the tool batches its moves (a brush combines its preview once, not once a point), and the
// pointer's read-out follows once a slice. Drawing calls return long before the GPU has drawn
// them (software GL lags far behind on a wide brush), so each slice ends by waiting for its GPU
// work, and the next slice takes at most as many points as fit in sliceMs at the rate measured
// so: otherwise a slice could queue seconds of drawing that the next frame waits for.
// The preview is combined and a frame shown about once every showMs, or less often when a
// frame costs more (a large document on software GL): at most a fifth of the time goes to showing.
// progress is called after each pause. A person cannot press into the gesture meanwhile; if the
// person changes tool or ends the gesture from the window all the same, { used, interrupted: true }.
export async function runGesture(app, hooks, key, points,
  { shift = false, stop = null, progress = null, sliceMs = GESTURE_SLICE_MS, showMs = SHOW_EVERY_MS } = {}) {
  const press = pressFor(app, hooks, key, points, shift);
  const { manager, tool, record, R } = press;
  const win = manager.overlay.ownerDocument.defaultView;
  const gl = app.compositor.renderer.getContext();
  let used = 1;
  let interrupted = false;
  let cap = Number.isFinite(sliceMs) ? FIRST_SLICE_POINTS : Infinity; // points the next slice may take
  let showAt = performance.now() + showMs;
  let showing = false; // this slice's pause draws a frame
  const endSlice = (started, count) => {
    const p = points[used - 1];
    app.setStatusPos(p);
    showing = performance.now() >= showAt;
    tool.flush?.(p, showing);
    gl.finish();
    const took = performance.now() - started;
    cap = Math.max(1, Math.min(2 * cap, Math.floor((count * sliceMs) / Math.max(took, 1e-3))));
  };
  manager.scripted = true;
  manager.batching = true;
  manager.rect = R;
  try {
    let sliceStart = performance.now();
    let sliceEnd = sliceStart + sliceMs;
    let sliceFrom = used;
    for (; used < points.length; used++) {
      if (stop?.()) break;
      if (performance.now() >= sliceEnd || used - sliceFrom >= cap) {
        endSlice(sliceStart, used - sliceFrom);
        manager.rect = null;
        const paused = performance.now();
        await nextTask(win);
        if (showing) showAt = performance.now() + Math.max(showMs, 4 * (performance.now() - paused));
        progress?.();
        if (!manager.pointerDown || manager.current !== tool) {
          interrupted = true;
          break;
        }
        manager.rect = manager.glCanvas.getBoundingClientRect();
        sliceStart = performance.now();
        sliceEnd = sliceStart + sliceMs;
        sliceFrom = used;
      }
      move(manager, tool, record, points[used]);
    }
    // The release is a long step of its own on a large layer (the history snapshot, the last
    // combine): it gets a task of its own too.
    if (!interrupted && Number.isFinite(sliceMs)) {
      gl.finish();
      await nextTask(win);
      interrupted = !manager.pointerDown || manager.current !== tool;
    }
  } finally {
    manager.batching = false;
    manager.scripted = false;
    manager.rect = null;
  }
  if (interrupted) {
    manager.pointerDown = false;
    manager.clearOverlay();
    app.requestRender();
    return { used, interrupted };
  }
  app.setStatusPos(points[used - 1]);
  release(app, press, points[used - 1]);
  return { used, interrupted };
}

// A gesture of an agent's command that its time limit ended early fails with what it did.
export async function gestureOfJob(app, hooks, job, name, key, points, options = {}) {
  if (job) job.stopsItself = true;
  const { used, interrupted } = await runGesture(app, hooks, key, points, { ...options, stop: job?.shouldStop, progress: job?.progress });
  if (interrupted) {
    fail(`${name} was interrupted in the window after ${used} of ${points.length} points (the tool was changed or ` +
      'its layer removed there), so the gesture was abandoned');
  }
  if (used < points.length) {
    const after = Math.round((Date.now() - job.started) / 100) / 10;
    fail(`${name} was stopped after ${after} s, when its time ran out: ${used} of ${points.length} points were ` +
      'used, and what they did stays in the document (history undo takes it back)');
  }
}

// What the person and the agent both read when a press in the window was finished for an agent's
// command: `label` the history step it became, or null when it made none; `now` the tool and
// colour current once the command ran (the shared tool is the agent's now, and the next press
// takes it).
export function pressFinishedText(label, name, now) {
  const kept = label ? ` as its own step, "${label}",` : '';
  return `The press in the window was finished${kept} before the agent's ${name}; ${toolNowText(now)} — press again to go on`;
}

export const toolNowText = ({ tool, colour }) => `the tool is now ${tool}, colour ${colour}`;

// The current tool by the name the toolbar shows, and the current colour.
export const toolNow = (app, hooks) => ({ tool: toolDisplayName(hooks.currentTool()), colour: colourHex(app.color()) });

// What the person reads when the window sent their press before an agent's command changed the
// tool, and it arrived after: the press is not used.
export function pressBeforeSwitchText(name, now) {
  return `The press in the window was not used: it was made before the agent's ${name} changed the tool; ` +
    `${toolNowText(now)} — press again to go on`;
}

// Around an agent's command that may change the document or the tool. Once the command's checks
// have passed, before its first change (`finish`, called by the command), a person's press under
// way (a stroke, a shape, a move drag) is finished, as its release would finish it, before the
// command changes the document under it or takes its tool away; the agent does not wait for the
// release, and a refused call leaves the press alone. `after` runs once the command has run: it
// tells the person and the command's messages of the finished press, naming the tool the command
// left, and when the command changed the tool, a press the window sent before that is kept from
// using it.
export function aroundAgentsCommand(app, hooks, name) {
  const manager = app.toolManager;
  const toolBefore = hooks.currentTool();
  let finished = false;
  let label; // undefined: no press was finished
  return {
    finish() {
      if (finished) return;
      finished = true;
      if (manager?.pointerDown) label = finishPersonsPress(app);
    },
    after() {
      const changed = manager && hooks.currentTool() !== toolBefore;
      if (label === undefined && !changed) return;
      const now = toolNow(app, hooks);
      if (label !== undefined) app.toast(pressFinishedText(label, name, now));
      if (changed) manager.agentChangedTool(pressBeforeSwitchText(name, now));
    },
  };
}

// The history step the finished press became, or null when it made none.
function finishPersonsPress(app) {
  const top = app.history.undoStack.at(-1);
  try {
    app.toolManager.finishGesture();
  } catch (err) {
    // The press is over all the same (what its release could not keep is dropped); the agent's
    // command still runs.
    console.error('finishing a press for automation', err);
  }
  const now = app.history.undoStack.at(-1);
  return now !== top ? now?.label ?? null : null;
}
