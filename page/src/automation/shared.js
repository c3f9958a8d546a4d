// What several commands share: colour and option arguments applied through the page's own
// controls, layer arguments, the selection record, the document summary and the state record.
import { blendModeNames } from '../engine/blend-modes.js';
import { effectCatalogue } from '../effects/catalogue.js';
import { straightFromPremultipliedRows } from '../engine/pixels.js';
import { TOOL_KEYS } from '../tools/tool-manager.js';
import { versionLabel } from '../shell/version.js';
import { checkInteger, checkNumber, checkOneOf, fail, flag, paramName } from './checks.js';
import { colourHex, parseColour } from './colour.js';

// Null counts as absent: JSON has no other way to leave an argument out.
export const given = (v) => v !== undefined && v !== null;

export const cursorSizeNames = ['normal', 'large', 'extra-large'];

export function setControl(id, value, type = 'input') {
  const control = document.getElementById(id);
  control.value = String(value);
  control.dispatchEvent(new Event(type, { bubbles: true }));
}

function setChecked(id, checked) {
  const control = document.getElementById(id);
  control.checked = checked;
  control.dispatchEvent(new Event('change', { bubbles: true }));
}

export function colourRecord(c) {
  return { hex: colourHex(c), alpha: c.a };
}

// The colour a call asks for, checked, from a copy of the current one; nothing is set yet.
export function checkedColour(app, args) {
  const c = { ...app.color() };
  if (given(args.color)) {
    const parsed = parseColour(args.color);
    c.r = parsed.r;
    c.g = parsed.g;
    c.b = parsed.b;
    if (parsed.a !== undefined) c.a = parsed.a;
  }
  if (given(args.alpha)) c.a = checkNumber(args.alpha, 'alpha', 0, 1);
  return c;
}

export function applyColour(app, args) {
  app.setColor(checkedColour(app, args));
}

// Each option only when given, in this order. Every one is checked before any is set, so a bad
// one leaves them all as they were; gives the function that sets them.
export function checkedOptions(hooks, args) {
  const sets = [];
  const option = (name, check, set) => {
    if (!given(args[name])) return;
    const value = check(args[name], name);
    sets.push(() => set(value));
  };
  const range = (min, max) => (v, name) => checkInteger(v, name, min, max);
  option('size', range(1, 250), (v) => hooks.setBrushSize(v));
  option('hardness', range(0, 100), (v) => setControl('hardness-input', v));
  option('flow', range(1, 100), (v) => setControl('flow-input', v));
  option('brush_style', (v, name) => checkOneOf(v, name, ['smooth', 'chalk']), (v) => setControl('brush-style', v, 'change'));
  option('fill_mode', (v, name) => checkOneOf(v, name, ['contiguous', 'global']), (v) => setChecked(`fill-mode-${v}`, true));
  option('fill_tolerance', range(0, 128), (v) => setControl('fill-tolerance', v));
  option('wand_tolerance', range(0, 128), (v) => setControl('wand-tolerance', v));
  if (args.wand_sample_merged !== undefined) {
    const merged = flag(args.wand_sample_merged);
    sets.push(() => setChecked('wand-sample-merged', merged));
  }
  return () => {
    for (const set of sets) set();
  };
}

export function applyOptions(hooks, args) {
  checkedOptions(hooks, args)();
}

export function layerArg(app, value, name = 'layer') {
  const index = checkInteger(value, name, 0, app.layers.length - 1);
  return { index, layer: app.layers[index] };
}

export function requireActiveLayer(app) {
  return app.activeLayer() ?? fail('There is no active layer');
}

// Colour, options and layer of the drawing commands, all checked (the layer against this
// document) before any is set; gives the function that sets them, which the command calls once
// its own arguments have passed too, before its gesture. They stay in effect afterwards.
// Nothing is painted on a lost GPU context, so nothing of the call is applied either.
export function checkedPaintArgs(app, hooks, args) {
  app.compositor.requireContext();
  const colour = given(args.color) || given(args.alpha) ? checkedColour(app, args) : null;
  const options = checkedOptions(hooks, args);
  const layer = given(args.layer) ? layerArg(app, args.layer).index : null;
  return () => {
    if (colour) app.setColor(colour);
    options();
    if (layer !== null) makeActive(app, layer);
  };
}

export function makeActive(app, index) {
  app.setActiveLayer(app.layers[index]);
  app.layersPanel?.render();
}

export function selectionInfo(sel) {
  if (!sel) return null;
  return { x: sel.x, y: sel.y, width: sel.w, height: sel.h, shape: sel.mask ? sel.source ?? 'mask' : 'rect' };
}

export function automationSummary(app) {
  const layer = app.activeLayer();
  const { entries, cursor } = app.history.timeline();
  return {
    document: { width: app.compositor.width, height: app.compositor.height },
    active_layer: layer ? { index: app.activeIndex, name: layer.name } : null,
    layer_count: app.layers.length,
    selection: selectionInfo(app.selection),
    last_edit: cursor >= 0 ? entries[cursor] : null,
  };
}

export function optionsRecord(state) {
  return {
    size: state.size,
    hardness: Math.round(state.hardness * 100),
    flow: Math.round(state.flow * 100),
    brush_style: state.brushStyle,
    fill_mode: state.fillMode,
    fill_tolerance: state.fillTolerance,
    wand_tolerance: state.wandTolerance,
    wand_sample_merged: state.wandSampleMerged,
  };
}

export function layerRecords(app) {
  return app.layers.map((layer, index) => ({
    index,
    name: layer.name,
    visible: layer.visible,
    opacity: layer.opacity,
    blend_mode: blendModeNames[layer.blendMode],
    active: index === app.activeIndex,
  }));
}

export { paramName };

export const menuName = (name) => name.replace(/…$/, '');

export function effectRecords(catalogue) {
  return catalogue.map((e) => ({
    id: e.id,
    name: menuName(e.name),
    category: e.category,
    params: e.params.map((p) => ({ name: paramName(p.key), label: p.label, min: p.min, max: p.max, step: p.step, default: p.value })),
  }));
}

export function stateSnapshot(app, hooks) {
  const { tools } = app.toolManager;
  const clip = app.clipboard;
  return {
    version: versionLabel,
    document: { width: app.compositor.width, height: app.compositor.height },
    layers: layerRecords(app),
    active_layer: app.activeIndex,
    tool: hooks.currentTool(),
    color: colourRecord(app.color()),
    options: optionsRecord(app.state),
    selection: selectionInfo(app.selection),
    clipboard: clip ? { width: clip.w, height: clip.h } : null,
    history: app.history.timeline(),
    pending_line_points: tools.line.points.length || tools.curve.points.length || 0,
    zoom: app.zoom,
    cursor_size: cursorSizeNames[hooks.cursorScale() - 1],
    tools: [...TOOL_KEYS],
    blend_modes: [...blendModeNames],
    effects: effectRecords(effectCatalogue),
  };
}

// The flattened image at one pixel, over transparency, as straight colour.
export function samplePixel(app, x, y) {
  const { compositor } = app;
  const raw = compositor.flatPixel(app.layers, x, y, new Uint8Array(4));
  const px = straightFromPremultipliedRows(raw, 1, 1);
  app.requestRender();
  return { hex: colourHex({ r: px[0] / 255, g: px[1] / 255, b: px[2] / 255 }), alpha: Math.round((px[3] / 255) * 1000) / 1000 };
}

export function checkInside(app, args) {
  return {
    x: checkInteger(args.x, 'x', 0, app.compositor.width - 1),
    y: checkInteger(args.y, 'y', 0, app.compositor.height - 1),
  };
}
