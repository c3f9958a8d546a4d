// Commands that paint through the real tools, read pixels, select, move, run raw gestures,
// manage layers, apply effects, transform the document and use the clipboard.
import { resizeCanvasSteps, resizeImageSteps, transformSteps } from '../app/transforms.js';
import { blendModeNames } from '../engine/blend-modes.js';
import { clipSelection, polygonSelection, rectFromPoints } from '../selection/selection.js';
import { effectCatalogue } from '../effects/catalogue.js';
import { effectSteps, requireEffectMemory } from '../effects/runner.js';
import { BUSY_TEXT } from '../app/busy.js';
import { mergeRefusal } from '../app/layer-actions.js';
import { runCommandSteps } from './steps.js';
import {
  COORDINATE_LIMIT, MAX_POINTS, SHAPED_SELECTION_LIMIT, checkCoordinate, checkEffectParams, checkInteger, checkNumber, checkOneOf, checkPoints,
  checkShapedBox, checkText, fail, flag,
} from './checks.js';
import { CURVE_SAMPLES, MAX_CURVE_POINTS } from '../tools/line-tool.js';
import { checkTool, chooseTool, gestureOfJob, simulateGesture } from './gesture.js';
import {
  checkedOptions, checkedPaintArgs, checkInside, colourRecord, given, layerArg, layerRecords, makeActive, menuName,
  requireActiveLayer, samplePixel, selectionInfo,
} from './shared.js';
import { refuseSize, unavailable } from './state-commands.js';

export const anchorPositions = Object.freeze({
  'top-left': [0, 0],
  top: [0.5, 0],
  'top-right': [1, 0],
  left: [0, 0.5],
  center: [0.5, 0.5],
  right: [1, 0.5],
  'bottom-left': [0, 1],
  bottom: [0.5, 1],
  'bottom-right': [1, 1],
});

const LAYER_ACTIONS = ['add', 'duplicate', 'delete', 'merge_down', 'move_up', 'move_down', 'select', 'update', 'clear'];
const TRANSFORMS = { flip_horizontal: 'flipH', flip_vertical: 'flipV', rotate_cw: 'rotCW', rotate_ccw: 'rotCCW' };

const blendKey = (text) => text.toLowerCase().replace(/[_-]/g, ' ');

export function blendModeIndex(value) {
  const index = typeof value === 'number' ? value : blendModeNames.findIndex((n) => blendKey(n) === blendKey(String(value)));
  if (!Number.isInteger(index) || index < 0 || index >= blendModeNames.length) {
    fail(`blend_mode must be one of: ${blendModeNames.join(', ')}`);
  }
  return index;
}

// Radii and centre from the box; enough vertices for a smooth outline, never more than 512.
export function ellipseVertices(x, y, width, height) {
  const rx = width / 2;
  const ry = height / 2;
  const cx = x + rx;
  const cy = y + ry;
  const n = Math.max(32, Math.min(512, Math.ceil((Math.PI * (rx + ry)) / 2)));
  const points = [];
  for (let k = 0; k < n; k++) {
    const t = (2 * Math.PI * k) / n;
    points.push({ x: cx + rx * Math.cos(t), y: cy + ry * Math.sin(t) });
  }
  return points;
}

// A curve gains CURVE_SAMPLES points a segment, and the core makes at most MAX_CURVE_POINTS.
export function checkCurvePoints(points) {
  if (points.length < 3) return points;
  const made = CURVE_SAMPLES * (points.length - 1) + 1;
  if (made <= MAX_CURVE_POINTS) return points;
  const most = Math.floor((MAX_CURVE_POINTS - 1) / CURVE_SAMPLES) + 1;
  fail(
    `points must hold at most ${most} points for a curve (got ${points.length}): the curve through them would have ` +
      `${made} points, more than the ${MAX_CURVE_POINTS} one curve may have; with curved false a line takes up to ${MAX_POINTS}`,
  );
}

// Only height given: the width keeps the aspect, and the other way round.
function targetSize(app, args) {
  const W = app.compositor.width;
  const H = app.compositor.height;
  if (!given(args.width) && !given(args.height)) {
    fail('width or height is required: an integer between 1 and 8192 (give one, and the other keeps the aspect ratio)');
  }
  let { width, height } = args;
  // The side the caller left out is named as the one the aspect ratio gave, not as an argument.
  const kept = (side, value, from, fromValue) => {
    if (value >= 1 && value <= 8192) return value;
    return fail(`the ${side} kept by the aspect ratio would be ${value} (${from} ${fromValue} on ${W} × ${H}); ` +
      `it must be between 1 and 8192: give the ${side} too`);
  };
  if (!given(width)) width = kept('width', Math.round((checkNumber(height, 'height', 1) * W) / H), 'height', height);
  else if (!given(height)) height = kept('height', Math.round((checkNumber(width, 'width', 1) * H) / W), 'width', width);
  return { w: checkInteger(width, 'width', 1, 8192), h: checkInteger(height, 'height', 1, 8192) };
}

export const PASTE_BUSY =
  'Not pasted: a paste in the window is waiting for the person\'s answer to "Enlarge blank canvas?"; paste again once it is answered';

export function editCommands(ctx) {
  const { app, hooks } = ctx;
  return {
    // Every argument is checked before the first is applied, and a person's press under way is
    // finished only then (job.beforeChange): a refused call changes nothing.
    async draw_stroke(args, job) {
      const paint = checkedPaintArgs(app, hooks, args);
      const tool = checkOneOf(args.tool ?? 'brush', 'tool', ['brush', 'chalk', 'eraser']);
      const points = checkPoints(args.points);
      job.beforeChange();
      paint();
      await gestureOfJob(app, hooks, job, 'draw_stroke', tool, points);
    },

    draw_line(args, job) {
      const points = checkPoints(args.points, 'points', 2);
      if (flag(args.curved)) checkCurvePoints(points);
      const paint = checkedPaintArgs(app, hooks, args);
      job.beforeChange();
      paint();
      chooseTool(hooks, flag(args.curved) ? 'curve' : 'line');
      const tool = app.toolManager.current;
      tool.cancel();
      tool.points = points;
      tool.commitNow();
    },

    draw_shape(args, job) {
      const shape = checkOneOf(args.shape, 'shape', ['rect', 'ellipse']);
      const x = checkCoordinate(args.x, 'x');
      const y = checkCoordinate(args.y, 'y');
      const width = checkNumber(args.width, 'width', 1, COORDINATE_LIMIT);
      const height = checkNumber(args.height, 'height', 1, COORDINATE_LIMIT);
      const paint = checkedPaintArgs(app, hooks, args);
      job.beforeChange();
      paint();
      simulateGesture(app, hooks, shape, [{ x, y }, { x: x + width, y: y + height }]);
    },

    async fill(args, job) {
      const paint = checkedPaintArgs(app, hooks, args);
      const at = checkInside(app, args);
      job.beforeChange();
      paint();
      simulateGesture(app, hooks, 'fill', [at]);
      // A fill on a large layer finishes after its busy cue is drawn.
      await app.toolManager.tools.fill.pending;
    },

    pick_color(args, job) {
      const p = checkInside(app, args);
      job.beforeChange();
      const sampled = samplePixel(app, p.x, p.y);
      simulateGesture(app, hooks, 'eyedropper', [p]);
      return { sampled, picked: sampled.alpha > 0, color: colourRecord(app.color()) };
    },

    get_pixel(args) {
      const p = checkInside(app, args);
      return samplePixel(app, p.x, p.y);
    },

    select(args, job) {
      const mode = checkOneOf(args.mode, 'mode', ['rect', 'ellipse', 'lasso', 'wand', 'all', 'none']);
      const select = (sel) => {
        job.beforeChange();
        app.setSelection(sel);
      };
      if (mode === 'none') {
        select(null);
        return { selection: null };
      }
      const { width: W, height: H } = app.compositor;
      // A shape that misses the document is refused before the selection there is replaced.
      const withSource = (sel, source) => {
        if (!sel || !clipSelection({ ...sel, mask: null }, W, H)) fail('The selection came out empty');
        return { ...sel, source };
      };
      if (mode === 'all') select({ x: 0, y: 0, w: W, h: H, mask: null, source: 'rect' });
      else if (mode === 'rect') {
        const x = checkCoordinate(args.x, 'x');
        const y = checkCoordinate(args.y, 'y');
        const width = checkNumber(args.width, 'width', 1, COORDINATE_LIMIT);
        const height = checkNumber(args.height, 'height', 1, COORDINATE_LIMIT);
        select(withSource(rectFromPoints(x, y, x + width, y + height), 'rect'));
      } else if (mode === 'ellipse') {
        // The outline's box is rounded outward by up to one pixel.
        const width = checkNumber(args.width, 'width', 1, SHAPED_SELECTION_LIMIT - 1);
        const height = checkNumber(args.height, 'height', 1, SHAPED_SELECTION_LIMIT - 1);
        const x = checkCoordinate(args.x, 'x');
        const y = checkCoordinate(args.y, 'y');
        select(withSource(polygonSelection(ellipseVertices(x, y, width, height)), 'ellipse'));
      } else if (mode === 'lasso') {
        select(withSource(polygonSelection(checkShapedBox(checkPoints(args.points, 'points', 3))), 'lasso'));
      } else {
        const options = checkedOptions(hooks, { wand_tolerance: args.tolerance, wand_sample_merged: args.sample_merged });
        const at = checkInside(app, args);
        job.beforeChange();
        options();
        simulateGesture(app, hooks, 'wand', [at]);
      }
      if (!app.selection) fail('The selection came out empty');
      return { selection: selectionInfo(app.selection) };
    },

    move(args, job) {
      const layer = given(args.layer) ? layerArg(app, args.layer).index : null;
      const dx = checkCoordinate(args.dx, 'dx');
      const dy = checkCoordinate(args.dy, 'dy');
      app.compositor.requireContext();
      job.beforeChange();
      if (layer !== null) makeActive(app, layer);
      simulateGesture(app, hooks, 'move', [{ x: 0, y: 0 }, { x: dx, y: dy }]);
    },

    async tool_gesture(args, job) {
      const points = checkPoints(args.points);
      if (args.tool === 'lasso') checkShapedBox(points);
      checkTool(args.tool);
      job.beforeChange();
      await gestureOfJob(app, hooks, job, 'tool_gesture', args.tool, points, { shift: flag(args.shift) });
    },

    layer(args, job) {
      const action = checkOneOf(args.action, 'action', LAYER_ACTIONS);
      // Nothing a layer call makes or changes would show or save on a lost GPU context.
      app.compositor.requireContext();
      // All of it is checked, against the layer the index names, before anything is changed.
      const chosen = given(args.index) ? layerArg(app, args.index, 'index').index : null;
      if (chosen === null && action === 'select') fail(`index is required with action select: an integer between 0 and ${app.layers.length - 1}`);
      const i = chosen ?? app.activeIndex;
      const last = app.layers.length - 1;
      if (action === 'delete' && app.layers.length === 1) fail('Cannot delete the only layer');
      if (action === 'merge_down' && i === 0) fail('The bottom layer has nothing to merge into');
      const mergeShort = action === 'merge_down' ? mergeRefusal(app, app.layers[i - 1]) : null;
      if (mergeShort) fail(mergeShort);
      if (action === 'move_up' && i === last) fail('The layer is already at the top');
      if (action === 'move_down' && i === 0) fail('The layer is already at the bottom');
      const opacity = given(args.opacity) ? checkNumber(args.opacity, 'opacity', 0, 1) : null;
      const blendMode = given(args.blend_mode) ? blendModeIndex(args.blend_mode) : null;
      job.beforeChange();
      if (chosen !== null) makeActive(app, chosen);
      const run = {
        add: () => (args.name ? app.addLayer(String(args.name)) : app.addLayer()),
        duplicate: () => app.layerAction('dup'),
        delete: () => app.layerAction('delete'),
        merge_down: () => app.layerAction('merge'),
        move_up: () => app.layerAction('up'),
        move_down: () => app.layerAction('down'),
        clear: () => hooks.actions['clear-layer'](),
      }[action];
      run?.();
      const layer = requireActiveLayer(app);
      if (given(args.name) && action !== 'add') layer.name = String(args.name);
      if (args.visible !== undefined) layer.visible = flag(args.visible);
      if (opacity !== null) layer.opacity = opacity;
      if (blendMode !== null) layer.blendMode = blendMode;
      app.layersPanel?.render();
      app.requestRender();
      return { layers: layerRecords(app) };
    },

    async apply_effect(args, job) {
      const ids = effectCatalogue.map((e) => e.id).join(', ');
      const wanted = checkText(args.effect, 'effect', `one of ${ids}`).toLowerCase();
      const effect = effectCatalogue.find((e) => e.id === wanted || menuName(e.name).toLowerCase() === wanted);
      if (!effect) fail(`effect must be one of: ${ids}, or an effect's menu name (got ${JSON.stringify(args.effect)})`);
      const values = checkEffectParams(effect, args.params);
      requireActiveLayer(app);
      requireEffectMemory(app, effect, app.selection ?? null);
      // The effect takes the selection and pixels a finished press leaves.
      job.beforeChange();
      const scoped = !!app.selection;
      // The run into the preview in steps, then one snapshot labelled as the menu entry and the commit.
      await runCommandSteps(app, job, BUSY_TEXT.effect, effectSteps(app, effect, values));
      return { effect: effect.id, applied_to: scoped ? 'selection' : 'layer' };
    },

    async transform(args, job) {
      const operation = checkOneOf(args.operation, 'operation', [...Object.keys(TRANSFORMS), 'resize', 'canvas_size']);
      // Layer by layer, the thread given back between them, behind the busy cue on a large document.
      const inSteps = (steps) => runCommandSteps(app, job, BUSY_TEXT.transform, steps);
      if (Object.hasOwn(TRANSFORMS, operation)) {
        await inSteps(transformSteps(app, TRANSFORMS[operation]));
        return;
      }
      const { w, h } = targetSize(app, args);
      if (operation === 'resize') {
        if (!await inSteps(resizeImageSteps(app, w, h))) refuseSize(app, w, h);
        return;
      }
      const anchor = args.anchor ?? 'center';
      if (!Object.hasOwn(anchorPositions, anchor)) fail(`anchor must be one of: ${Object.keys(anchorPositions).join(', ')}`);
      const [ax, ay] = anchorPositions[anchor];
      if (!await inSteps(resizeCanvasSteps(app, w, h, ax, ay))) refuseSize(app, w, h);
    },

    async clipboard(args, job) {
      const action = checkOneOf(args.action, 'action', ['copy', 'copy_merged', 'cut', 'paste']);
      if (typeof app.copySelection !== 'function' || typeof app.pasteClipboard !== 'function') unavailable('The clipboard');
      // A copy takes the selection a finished press leaves.
      if (action !== 'paste') job.beforeChange();
      if (action === 'copy') return { copied: app.copySelection() };
      if (action === 'copy_merged') return { copied: app.copySelection({ merged: true }) };
      // cut false: the active layer had nothing there, so only the copy was made (its message says so).
      if (action === 'cut') {
        const done = hooks.actions.cut();
        return { copied: !!done?.copied, cut: !!done?.cut };
      }
      const source = checkOneOf(args.source ?? 'internal', 'source', ['internal', 'system']);
      // Nobody is asked: a larger image enlarges a blank canvas unless enlarge is false.
      const enlarge = given(args.enlarge) ? checkOneOf(args.enlarge, 'enlarge', [true, false]) : true;
      const centre = given(args.center_x) || given(args.center_y) ? {
        x: given(args.center_x) ? checkCoordinate(args.center_x, 'center_x') : app.compositor.width / 2,
        y: given(args.center_y) ? checkCoordinate(args.center_y, 'center_y') : app.compositor.height / 2,
      } : null;
      job.beforeChange();
      const saved = app.lastPointer;
      app.lastPointer = centre;
      let outcome;
      try {
        // null: only the in-app copy can be pasted; absent: the newer of it and the system image.
        outcome = await app.pasteClipboard(source === 'internal' ? null : undefined, { blankCanvas: enlarge ? 'resize' : 'crop' });
      } finally {
        app.lastPointer = saved;
      }
      if (outcome?.busy) fail(PASTE_BUSY);
      const { width, height } = app.compositor;
      return { pasted: !!outcome?.pasted, enlarged: !!outcome?.enlarged, cropped: !!outcome?.cropped, canvas: { width, height } };
    },
  };
}
