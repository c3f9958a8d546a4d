// Tools driven as a pointer would drive them: press, moves and release through the tool
// manager, so strokes, fills and moves clip, preview and enter the history as the user's do.
import { TOOL_KEYS } from '../tools/tool-manager.js';
import { checkText, fail } from './checks.js';

export function chooseTool(hooks, key) {
  checkText(key, 'tool', `one of ${TOOL_KEYS.join(', ')}`);
  if (!TOOL_KEYS.includes(key)) fail(`Unknown tool "${key}". Tools: ${TOOL_KEYS.join(', ')}`);
  hooks.selectTool(key);
}

export function simulateGesture(app, hooks, key, points, { shift = false } = {}) {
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
  for (let i = 1; i < points.length; i++) {
    const p = points[i];
    app.setStatusPos(p);
    tool.onMove?.(p, record(p), true, manager.lastDoc);
    manager.lastDoc = p;
  }
  const last = points[points.length - 1];
  manager.pointerDown = false;
  tool.onUp?.(last, record(last));
  manager.clearOverlay();
  app.requestRender();
}
