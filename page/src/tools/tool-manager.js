// The tool table, pointer routing from the overlay canvas to the current tool, the overlay and
// the ants layer. Tools draw their live feedback on the overlay, cleared and drawn again per
// move; the selection outline lies on a canvas of its own beneath, drawn at most once a frame
// and only when it changed, so that a gesture inside a selection pays nothing for its outline.
import { BrushTool } from './brush-tool.js';
import { LineTool } from './line-tool.js';
import { ShapeTool } from './shape-tool.js';
import { FillTool } from './fill-tool.js';
import { EyedropperTool } from './eyedropper-tool.js';
import { MoveTool } from './move-tool.js';
import { PanTool } from './pan-tool.js';
import { RectSelectTool, LassoTool, WandTool } from '../selection/select-tools.js';
import { drawRing } from './overlay.js';
import { GPU_CONTEXT_LOST } from '../engine/compositor.js';

export const PRESS_DROPPED = 'The press in the window was dropped — the document was replaced';

const NO_SWITCH = Object.freeze({ at: -Infinity, before: null, again: null });

export const TOOL_KEYS = Object.freeze([
  'brush', 'chalk', 'eraser', 'line', 'curve', 'rect', 'ellipse',
  'fill', 'eyedropper', 'move', 'pan', 'select', 'lasso', 'wand',
]);

function buildTools(app, manager) {
  return {
    brush: new BrushTool(app, manager, { erase: false }),
    chalk: new BrushTool(app, manager, { erase: false, chalk: true }),
    eraser: new BrushTool(app, manager, { erase: true }),
    line: new LineTool(app, manager, { curved: false }),
    curve: new LineTool(app, manager, { curved: true }),
    rect: new ShapeTool(app, manager, { shape: 'rect' }),
    ellipse: new ShapeTool(app, manager, { shape: 'ellipse' }),
    fill: new FillTool(app, manager),
    eyedropper: new EyedropperTool(app, manager),
    move: new MoveTool(app, manager),
    pan: new PanTool(app, manager),
    select: new RectSelectTool(app, manager),
    lasso: new LassoTool(app, manager),
    wand: new WandTool(app, manager),
  };
}

export class ToolManager {
  constructor(app, overlay) {
    this.app = app;
    this.overlay = overlay;
    this.ctx = overlay.getContext('2d');
    this.glCanvas = overlay.ownerDocument.getElementById('gl-canvas');
    this.antsCanvas = overlay.ownerDocument.getElementById('ants-canvas');
    this.antsCtx = this.antsCanvas.getContext('2d');
    this.antsFrame = 0; // the frame request of a pending ants redraw
    this.antsDraws = 0; // counts ants redraws
    this.tools = buildTools(app, this);
    this.current = this.tools.brush;
    this.pointerDown = false;
    // An agent's gesture runs in slices with pauses between: the person's pointer is kept out of
    // it meanwhile, and tools may batch their moves until the slice ends (their flush hook).
    this.scripted = false;
    this.batching = false;
    this.lastDoc = { x: 0, y: 0 };
    this.lastShift = false; // Shift on the last pointer event of the press, for a release made for it
    this.rect = null; // the canvas rectangle, measured once per pointer event
    this.overlayClears = 0; // counts clearOverlay calls, so tools can tell their drawing is gone
    this.frameWork = null; // the tool whose beforeFrame the next frame runs
    this.afterPress = null; // what waits for the person's press to end (a tool they chose meanwhile)
    this.pendingEscape = null; // Escape pressed while the press was held, until the press tells
    // Input events carry the window's time stamps, whose clock may run apart from the page's:
    // how far ahead it runs, at least (the most any event's stamp was ahead on arrival).
    this.inputAhead = -Infinity;
    // The person's last tool key (its stamp, the tool before, and the choice made again), and
    // the last tool change by an agent's command (on the input clock, with what to say).
    this.personSwitch = NO_SWITCH;
    this.agentSwitch = { at: -Infinity, text: '' };
    this.attach();
  }

  attach() {
    const win = this.overlay.ownerDocument.defaultView;
    this.overlay.addEventListener('pointerdown', this.measured(this.handleDown));
    this.overlay.addEventListener('pointermove', this.measured(this.handleMove));
    this.overlay.addEventListener('pointerleave', () => this.clearOverlay());
    win.addEventListener('pointerup', (e) => this.handleUp(e));
    // The system took the pointer away (touch gesture, window change, capture lost): the press
    // will see no release, so drop the gesture instead of leaving a stroke in preview.
    this.overlay.addEventListener('pointercancel', () => this.cancelPersonGesture());
    this.overlay.addEventListener('lostpointercapture', () => this.cancelPersonGesture());
  }

  // A listener that measures the canvas once for all the coordinates and overlay drawing of its event.
  measured(handler) {
    return (e) => {
      this.noteInput(e);
      this.rect = this.glCanvas.getBoundingClientRect();
      try {
        handler.call(this, e);
      } finally {
        this.rect = null;
      }
    };
  }

  canvasRect() {
    return this.rect ?? this.glCanvas.getBoundingClientRect();
  }

  handleDown(e) {
    if (e.button !== 0 || this.scripted) return;
    // A lost GPU context paints, picks and fills nothing: the press says so instead of seeming to work.
    if (this.app.compositor.isLost()) {
      this.app.toast(GPU_CONTEXT_LOST);
      return;
    }
    // The window sent this press before an agent's command changed the tool, and the page had
    // the command first: the press would draw with a tool the person did not have.
    if (e.timeStamp < this.agentSwitch.at) {
      this.app.toast(this.agentSwitch.text);
      return;
    }
    // The person pressed before the key that chose the current tool, and the key came first: the
    // press goes to the tool it was made with, and the choice is made again once it ends.
    const chosen = this.personSwitch;
    this.personSwitch = NO_SWITCH;
    if (e.timeStamp < chosen.at) {
      this.select(chosen.before);
      this.whenPressEnds(chosen.again);
    }
    try {
      this.overlay.setPointerCapture(e.pointerId);
    } catch {
      // A synthetic event has no live pointer to capture.
    }
    this.pointerDown = true;
    this.lastShift = e.shiftKey;
    const p = this.docCoords(e);
    this.lastDoc = p;
    this.current.onDown?.(p, e);
  }

  handleMove(e) {
    if (this.scripted) return;
    if (this.pointerDown && this.escapeCameInPress(e)) return;
    const p = this.docCoords(e);
    this.app.setStatusPos(p);
    this.current.onMove?.(p, e, this.pointerDown, this.lastDoc);
    if (this.pointerDown) {
      this.lastDoc = p;
      this.lastShift = e.shiftKey;
    }
  }

  handleUp(e) {
    this.noteInput(e);
    if (!this.pointerDown || this.scripted) return;
    if (this.escapeCameInPress(e)) return;
    this.pointerDown = false;
    try {
      this.current.onUp?.(this.docCoords(e), e);
    } finally {
      this.pressEnded();
    }
  }

  // Escape, stamped `at`, reached the page while the person's press was held. On a busy page the
  // window may have sent the release before it, and a release it overtook must still be kept: so
  // `run` (what Escape does) waits for the press's next event. One stamped after the key shows the
  // key came in the press, and `run` abandons it; a release stamped before ends the press as its
  // own step first, and `run` follows.
  escapeDuringPress(at, run) {
    this.pendingEscape = { at, run };
  }

  // Runs a pending Escape that came before this event of the press; true when it did.
  escapeCameInPress(e) {
    const pending = this.pendingEscape;
    if (!pending || e.timeStamp < pending.at) return false;
    this.pendingEscape = null;
    pending.run();
    return true;
  }

  noteInput(e) {
    const ahead = e.timeStamp - performance.now();
    if (ahead > this.inputAhead) this.inputAhead = ahead;
  }

  // An agent's command changed the tool just now: `text` says why a press sent before is not used.
  // Until an input event has shown the input clock, no press counts as sent before.
  agentChangedTool(text) {
    this.agentSwitch = { at: performance.now() + this.inputAhead, text };
  }

  // The person's key (stamped `at`) chose another tool than `before`; `again` chooses it again.
  // Null for any other choice.
  personChose(choice) {
    this.personSwitch = choice ?? NO_SWITCH;
  }

  // A person's press is held in the window (an agent's gesture holds none).
  personPressHeld() {
    return this.pointerDown && !this.scripted;
  }

  // Runs `run` once the person's press ends, however it ends; the last one asked for wins.
  whenPressEnds(run) {
    this.afterPress = run;
  }

  pressEnded() {
    const run = this.afterPress;
    const escape = this.pendingEscape;
    this.afterPress = null;
    this.pendingEscape = null;
    run?.();
    // The press ended before the Escape that waited for it (its release, or an agent's call).
    escape?.run();
  }

  // Abandons the press under way as Escape would; a pending line keeps its points.
  cancelGesture() {
    if (!this.pointerDown) return;
    this.pointerDown = false;
    const tool = this.current;
    if (tool.abortGesture) tool.abortGesture();
    else if (tool.cancel) tool.cancel();
    else if (tool.deactivate) tool.deactivate();
    this.clearOverlay();
    this.app.requestRender();
    this.pressEnded();
  }

  // Ends the press under way as its release would, where the pointer got to, so that what it
  // did is kept (a stroke, a shape, a move each as its own step) before someone else's edit; the
  // moves and the release still to come go nowhere.
  finishGesture() {
    if (!this.pointerDown) return;
    this.pointerDown = false;
    try {
      this.current.onUp?.(this.lastDoc, { button: 0, shiftKey: this.lastShift, ctrlKey: false, altKey: false, metaKey: false });
    } finally {
      this.clearOverlay();
      this.app.requestRender();
      this.pressEnded();
    }
  }

  // The system took the person's pointer away; an agent's gesture holds no pointer to lose.
  cancelPersonGesture() {
    if (!this.scripted) this.cancelGesture();
  }

  // A layer leaves the document: a press painting on it ends here, as a cancel, rather than
  // going on into a layer that is gone.
  layerLeaving(layer) {
    if (this.pointerDown && this.current.paints?.(layer)) this.cancelGesture();
  }

  // The document goes away under a press (an open finishing while the button is held): the press
  // goes with it, and says so.
  documentLeaving() {
    if (!this.pointerDown) return;
    this.cancelGesture();
    this.app.toast(PRESS_DROPPED);
  }

  select(key) {
    this.current.deactivate?.();
    this.current = this.tools[key];
    this.clearOverlay();
  }

  abortPointer() {
    this.pointerDown = false;
    this.pressEnded();
  }

  docCoords(e) {
    const R = this.canvasRect();
    const { width, height } = this.app.compositor;
    return { x: ((e.clientX - R.left) / R.width) * width, y: ((e.clientY - R.top) / R.height) * height };
  }

  // Clears a canvas laid over the document and sets it to draw in document coordinates.
  clearToDocument(ctx) {
    const { overlay } = this;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, ctx.canvas.width, ctx.canvas.height);
    const R = this.canvasRect();
    const { width, height } = this.app.compositor;
    const r = overlay.ownerDocument.defaultView.devicePixelRatio || 1;
    const L = parseFloat(overlay.style.left) || 0;
    const T = parseFloat(overlay.style.top) || 0;
    ctx.setTransform((R.width / width) * r, 0, 0, (R.height / height) * r, -L * r, -T * r);
  }

  clearOverlay() {
    this.overlayClears++;
    this.clearToDocument(this.ctx);
  }

  // A tool leaves work for the frame (a dragged selection's preview): its beforeFrame runs right
  // before the next frame is drawn, once however many times it is asked for.
  workAtFrame(tool) {
    this.frameWork = tool;
  }

  beforeFrame() {
    const tool = this.frameWork;
    this.frameWork = null;
    tool?.beforeFrame();
  }

  // The outline changed (selection, drag offset, zoom, scroll, size): it is drawn again at the
  // next frame, once however many times it is asked for before.
  requestAnts() {
    if (this.antsFrame) return;
    this.antsFrame = this.overlay.ownerDocument.defaultView.requestAnimationFrame(() => {
      this.antsFrame = 0;
      this.drawAnts();
    });
  }

  // Draws the ants now, on a layer placed and sized as the overlay.
  drawAnts() {
    const { overlay, antsCanvas: ants } = this;
    if (this.antsFrame) overlay.ownerDocument.defaultView.cancelAnimationFrame(this.antsFrame);
    this.antsFrame = 0;
    this.antsDraws++;
    for (const k of ['left', 'top', 'width', 'height']) if (ants.style[k] !== overlay.style[k]) ants.style[k] = overlay.style[k];
    if (ants.width !== overlay.width) ants.width = overlay.width;
    if (ants.height !== overlay.height) ants.height = overlay.height;
    this.clearToDocument(this.antsCtx);
    this.app.drawSelectionAnts(this.antsCtx);
  }

  // The overlay was moved or resized with the view: both layers are drawn again.
  overlayMoved() {
    this.clearOverlay();
    this.requestAnts();
  }

  drawBrushCursor(x, y) {
    drawRing(this.ctx, x, y, this.app.state.size, this.app.getZoom());
  }
}
