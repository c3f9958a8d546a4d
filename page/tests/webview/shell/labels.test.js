import { test, assert } from '../../harness.js';
import { CURSOR_SCALE_KEY } from '../../../src/shell/cursors.js';
import { byId, menuOf, shellPage } from './fixture.js';

const own = (node) => {
  const copy = node.cloneNode(true);
  for (const extra of copy.querySelectorAll('kbd, input, select, span')) extra.remove();
  return copy.textContent.trim();
};
const actionEntries = (label) => [...menuOf(label).querySelectorAll(':scope > .dropdown > button')].map((b) => [own(b), b.dataset.action]);

// First in the shell modules, so the stage is as start-up left it.
test('start-up: the fitted document leaves the stage without scroll bars and the page unscrolled', async () => {
  shellPage();
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const stage = byId('stage');
  assert.ok(stage.scrollWidth <= stage.clientWidth && stage.scrollHeight <= stage.clientHeight,
    `stage content ${stage.scrollWidth} × ${stage.scrollHeight} in ${stage.clientWidth} × ${stage.clientHeight}`);
  assert.equal(stage.offsetWidth - stage.clientWidth, 0, 'no vertical scroll bar');
  assert.equal(stage.offsetHeight - stage.clientHeight, 0, 'no horizontal scroll bar');
  const root = document.documentElement;
  assert.ok(root.scrollHeight <= root.clientHeight && root.scrollWidth <= root.clientWidth, `page ${root.scrollWidth} × ${root.scrollHeight}`);
});

test('labels: Layers, Image, View and Help entries run the right actions', () => {
  shellPage();
  assert.deepEqual(actionEntries('Layers'), [
    ['New layer', 'layer-add'], ['Duplicate layer', 'layer-dup'], ['Delete layer', 'layer-delete'], ['Merge down', 'layer-merge'],
  ]);
  assert.ok(menuOf('Layers').querySelector('.submenu-label + #blend-menu'), 'the blend submenu follows its caption');
  assert.deepEqual(actionEntries('Image'), [
    ['Resize image…', 'resize'], ['Canvas size…', 'canvas-size'], ['Flip horizontal', 'flip-h'], ['Flip vertical', 'flip-v'],
    ['Rotate 90° clockwise', 'rot-cw'], ['Rotate 90° anticlockwise', 'rot-ccw'],
  ]);
  assert.deepEqual(actionEntries('View'), [['Zoom in', 'zoom-in'], ['Zoom out', 'zoom-out'], ['Actual size', 'zoom-100'], ['Fit to window', 'zoom-fit']]);
  assert.deepEqual([...menuOf('View').querySelectorAll('.submenu-label')].map((c) => c.textContent), ['Cursor size']);
  assert.deepEqual(actionEntries('Help'), [
    ['Connect an AI agent…', 'agent-connect'], ['Check for Updates…', 'check-updates'], ['Revision History…', 'revision-history'], ['About Ossel Paint…', 'about'],
  ]);
  assert.deepEqual([...menuOf('File').querySelectorAll(':scope > .dropdown > button')].map((b) => b.dataset.action), ['new', 'open', 'import', 'save', 'save-as']);
  assert.deepEqual(['adjust-menu', 'effects-menu'].map((id) => byId(id).closest('.menu').querySelector('.menu-btn').textContent), ['Adjust', 'Effects']);
});

test('labels: every toolbar tip and group caption', () => {
  shellPage();
  const groups = [...document.querySelectorAll('#toolbar .tool-group')].map((g) => [
    own(g.querySelector('.group-header')),
    g.querySelector('.group-header .chevron').textContent,
  ]);
  assert.deepEqual(groups, [['Draw', '▾'], ['Shapes', '▾'], ['Select', '▾'], ['Move', '▾']]);
  const tips = [...document.querySelectorAll('#toolbar [data-tool]')].map((b) => [b.dataset.tool, b.dataset.tip]);
  assert.deepEqual(tips, [
    ['brush', 'Brush (B)'], ['chalk', 'Chalk (H) — dry, grainy strokes'], ['eraser', 'Eraser (E)'], ['line', 'Line (L)'],
    ['curve', 'Curve (C)'], ['eyedropper', 'Colour picker (I)'], ['rect', 'Rectangle (R) — Shift for square'],
    ['ellipse', 'Ellipse (O) — Shift for circle'], ['fill', 'Fill / paint bucket (G)'],
    ['select', 'Rectangle select (S) — Shift for square'], ['lasso', 'Lasso select (K)'], ['wand', 'Magic wand (W)'],
    ['move', 'Move layer (M)'], ['pan', 'Pan view (Space)'],
  ]);
});

test('labels: options strip controls, ranges, steps, defaults and read-out units', () => {
  shellPage();
  assert.deepEqual([...document.querySelectorAll('#toolstrip > .strip-group')].map((g) => g.dataset.for), [
    'brush chalk eraser line curve', 'fill', 'wand select lasso', 'move pan eyedropper',
  ]);
  const ranges = [...document.querySelectorAll('#toolstrip input[type="range"]')].map((i) => {
    const label = i.closest('label');
    const out = label.querySelector('span[id]');
    const unit = out.parentElement === label ? '' : out.parentElement.textContent.replace(out.textContent, '');
    return [own(label), i.id, i.min, i.max, i.step, i.getAttribute('value'), out.id, unit];
  });
  assert.deepEqual(ranges, [
    ['Size', 'size-input', '1', '250', '1', '24', 'size-out', 'px'],
    ['Hardness', 'hardness-input', '0', '100', '1', '70', 'hardness-out', '%'],
    ['Flow', 'flow-input', '1', '100', '1', '100', 'flow-out', '%'],
    ['Tolerance', 'fill-tolerance', '0', '128', '1', '32', 'fill-tolerance-out', ''],
    ['Wand tolerance', 'wand-tolerance', '0', '128', '1', '32', 'wand-tolerance-out', ''],
  ]);
  const style = byId('brush-style');
  assert.equal(own(style.closest('label')), 'Style');
  assert.deepEqual([...style.options].map((o) => [o.value, o.textContent, o.defaultSelected]), [['smooth', 'Smooth', true], ['chalk', 'Chalk', false]]);
  const radios = [...document.querySelectorAll('input[name="fill-mode"]')].map((r) => [r.id, r.value, r.defaultChecked, own(r.closest('label.radio-row'))]);
  assert.deepEqual(radios, [['fill-mode-contiguous', 'contiguous', true, 'Contiguous'], ['fill-mode-global', 'global', false, 'Global']]);
  const merged = byId('wand-sample-merged');
  assert.deepEqual([merged.type, merged.defaultChecked, own(merged.closest('label.checkbox-row'))], ['checkbox', true, 'Sample all layers']);
  assert.equal(byId('deselect-btn').textContent, 'Deselect (Ctrl+D)');
  assert.equal(byId('strip-hint').closest('.strip-group').dataset.for, 'move pan eyedropper');
});

test('labels: panel controls, cursor sizes and the stored cursor key', () => {
  shellPage();
  const opacity = byId('layer-opacity');
  assert.deepEqual([own(opacity.closest('label')), opacity.min, opacity.max, opacity.step, opacity.getAttribute('value')], ['Opacity', '0', '1', '0.01', '1']);
  assert.equal(byId('layer-blend').title, 'Blend mode');
  assert.deepEqual(['history-undo', 'history-redo'].map((id) => byId(id).textContent), ['↶ Undo', '↷ Redo']);
  assert.deepEqual(['menubar-undo', 'menubar-redo'].map((id) => byId(id).textContent), ['↶', '↷']);
  assert.ok(['menubar-undo', 'menubar-redo'].every((id) => byId(id).classList.contains('icon-btn')));
  assert.deepEqual([...byId('cursor-size-menu').children].map((b) => [b.dataset.cursorScale, b.textContent.slice(1).trim()]), [['1', 'Normal'], ['2', 'Large'], ['3', 'Extra large']]);
  assert.equal(CURSOR_SCALE_KEY, 'osselpaint:cursor-scale');
  const recent = byId('recent-list');
  assert.deepEqual([recent.className, recent.getAttribute('role'), recent.getAttribute('aria-label'), recent.parentElement.className.split(' ')[0]], ['recent-panel', 'menu', 'Recent files', 'recent-submenu']);
  assert.ok(['colour-box', 'history-box', 'layers-box'].every((id) => byId(id).matches('section.panel-box.collapsible') && byId(id).querySelector(':scope > h2.panel-toggle > .chevron:first-child')));
});

// What the form style gives a person: each field on one row, its number box 90 px wide at the row's end.
test('labels: the size dialogs lay each field out as one row with its number at the right', () => {
  shellPage();
  for (const id of ['new-dialog', 'resize-dialog', 'canvas-dialog']) {
    const dialog = byId(id);
    dialog.showModal();
    try {
      for (const input of dialog.querySelectorAll('input[type="number"]')) {
        const row = input.closest('label').getBoundingClientRect();
        const box = input.getBoundingClientRect();
        const what = `${id} ${input.id}`;
        assert.equal(box.width, 90, `${what}: width`);
        assert.ok(row.height < 2 * box.height + 8, `${what}: one row (${row.height} px)`);
        assert.ok(row.right - box.right < 30, `${what}: at the row's end, before its unit`);
        assert.ok(box.left > row.left + row.width / 3, `${what}: pushed right`);
      }
    } finally {
      dialog.close();
    }
  }
});
