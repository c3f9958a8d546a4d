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

export function applyColour(app, args) {
  const c = { ...app.color() };
  if (given(args.color)) {
    const parsed = parseColour(args.color);
    c.r = parsed.r;
    c.g = parsed.g;
    c.b = parsed.b;
    if (parsed.a !== undefined) c.a = parsed.a;
  }
  if (given(args.alpha)) c.a = checkNumber(args.alpha, 'alpha', 0, 1);
  app.setColor(c);
}

// Each option only when given, in this order; a later bad one fails after the earlier took effect.
export function applyOptions(hooks, args) {
  if (given(args.size)) hooks.setBrushSize(checkInteger(args.size, 'size', 1, 250));
  if (given(args.hardness)) setControl('hardness-input', checkInteger(args.hardness, 'hardness', 0, 100));
  if (given(args.flow)) setControl('flow-input', checkInteger(args.flow, 'flow', 1, 100));
  if (given(args.brush_style)) setControl('brush-style', checkOneOf(args.brush_style, 'brush_style', ['smooth', 'chalk']), 'change');
  if (given(args.fill_mode)) {
    const mode = checkOneOf(args.fill_mode, 'fill_mode', ['contiguous', 'global']);
    setChecked(`fill-mode-${mode}`, true);
  }
  if (given(args.fill_tolerance)) setControl('fill-tolerance', checkInteger(args.fill_tolerance, 'fill_tolerance', 0, 128));
  if (given(args.wand_tolerance)) setControl('wand-tolerance', checkInteger(args.wand_tolerance, 'wand_tolerance', 0, 128));
  if (args.wand_sample_merged !== undefined) setChecked('wand-sample-merged', flag(args.wand_sample_merged));
}

export function layerArg(app, value, name = 'layer') {
  const index = checkInteger(value, name, 0, app.layers.length - 1);
  return { index, layer: app.layers[index] };
}

export function requireActiveLayer(app) {
  return app.activeLayer() ?? fail('There is no active layer');
}

// Colour, options and layer of the drawing commands, before their gesture; they stay in effect.
// Nothing is painted on a lost GPU context, so nothing of the call is applied either.
export function applyPaintArgs(app, hooks, args) {
  app.compositor.requireContext();
  if (given(args.color) || given(args.alpha)) applyColour(app, args);
  applyOptions(hooks, args);
  if (given(args.layer)) makeActive(app, layerArg(app, args.layer).index);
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
