import { test, assert } from '../../harness.js';
import { byId, menuOf, openMenus, press, shellPage, waitFor, withFakeTimers } from './fixture.js';

const status = () => byId('status-msg').textContent;
const visibleGroups = () => [...document.querySelectorAll('#toolstrip .strip-group.visible')].map((g) => g.dataset.for);
const layerRows = () => [...byId('layer-list').children].map((li) => li.querySelector('.name').textContent);
const historyRows = () => [...byId('history-list').children].map((li) => `${li.textContent}${li.className ? ':' + li.className : ''}`);
const blur = () => document.activeElement && document.activeElement.blur();

function freshDocument() {
  const { app, hooks } = shellPage();
  app.newDocument(200, 100);
  app.setZoom(1);
  hooks.selectTool('brush');
  hooks.setBrushSize(24);
  blur();
  return { app, hooks };
}

test('start-up: brush selected with its options, all toolbar groups open, tips on every tool', () => {
  const { hooks } = shellPage();
  assert.equal(hooks.currentTool(), 'brush');
  assert.deepEqual(visibleGroups(), ['brush chalk eraser line curve']);
  const groups = [...document.querySelectorAll('#toolbar .tool-group')];
  assert.ok(groups.every((g) => g.classList.contains('open')));
  assert.deepEqual(groups.map((g) => [...g.querySelectorAll('[data-tool]')].map((b) => b.dataset.tool).join(' ')), [
    'brush chalk eraser line curve eyedropper', 'rect ellipse fill', 'select lasso wand', 'move pan',
  ]);
  assert.equal(document.querySelector('[data-tool="chalk"]').dataset.tip, 'Chalk (H) — dry, grainy strokes');
  assert.equal(document.querySelector('[data-tool="pan"]').dataset.tip, 'Pan view (Space)');
  assert.deepEqual(['size-out', 'hardness-out', 'flow-out', 'fill-tolerance-out', 'wand-tolerance-out'].map((id) => byId(id).textContent), ['24', '70', '100', '32', '32']);
  // Every glyph is drawn, so no font is needed for it.
  assert.ok([...document.querySelectorAll('#toolbar [data-tool], #layer-buttons button')].every((b) => b.querySelector('svg')));
});

test('selectTool: toolbar highlight, options strip, hint and cursor follow the tool', () => {
  const { app, hooks } = freshDocument();
  const overlay = byId('overlay-canvas');
  const cases = [
    ['chalk', ['brush chalk eraser line curve'], '', 'crosshair'],
    ['rect', [], '', 'crosshair'],
    ['wand', ['wand select lasso'], '', 'crosshair'],
    ['fill', ['fill'], '', 'crosshair'],
    ['move', ['move pan eyedropper'], 'Drag to move the active layer', 'move'],
    ['eyedropper', ['move pan eyedropper'], 'Click to pick a colour from the flattened image', 'copy'],
    ['pan', ['move pan eyedropper'], 'Drag to pan · Mouse wheel to zoom', null],
  ];
  for (const [key, groups, hint, cursor] of cases) {
    document.querySelector(`#toolbar [data-tool="${key}"]`).click();
    assert.equal(hooks.currentTool(), key);
    assert.equal(app.toolManager.current, app.toolManager.tools[key]);
    assert.deepEqual([...document.querySelectorAll('#toolbar .active')].map((b) => b.dataset.tool), [key]);
    assert.deepEqual(visibleGroups(), groups, key);
    assert.equal(byId('strip-hint').textContent, hint);
    if (cursor) assert.equal(overlay.style.cursor, cursor);
    else assert.ok(overlay.style.cursor.includes('grab'), overlay.style.cursor);
  }
  assert.ok(byId('deselect-btn').getClientRects().length === 0, 'the wand group is hidden again');
  const header = document.querySelector('.tool-group .group-header');
  header.click();
  assert.ok(!header.closest('.tool-group').classList.contains('open'));
  assert.equal(document.querySelector('[data-tool="brush"]').getClientRects().length, 0);
  header.click();
  assert.ok(header.closest('.tool-group').classList.contains('open'));
  app.afterPaste();
  assert.equal(hooks.currentTool(), 'move');
});

test('tool shortcuts in both cases; dead in inputs, with Alt, and while a dialog is open', () => {
  const { hooks } = freshDocument();
  const letters = { b: 'brush', h: 'chalk', e: 'eraser', g: 'fill', i: 'eyedropper', l: 'line', c: 'curve', r: 'rect', o: 'ellipse', m: 'move', s: 'select', k: 'lasso', w: 'wand' };
  for (const [letter, tool] of Object.entries(letters)) {
    hooks.selectTool('pan');
    press(letter, {}, document.body);
    assert.equal(hooks.currentTool(), tool, letter);
    hooks.selectTool('pan');
    press(letter.toUpperCase(), { shiftKey: true }, document.body);
    assert.equal(hooks.currentTool(), tool, letter.toUpperCase());
  }
  const space = press(' ', {}, document.body);
  assert.equal(hooks.currentTool(), 'pan');
  assert.ok(space.defaultPrevented);
  const size = byId('size-input');
  size.focus();
  press('b', {}, size);
  assert.equal(hooks.currentTool(), 'pan', 'no shortcut inside an input');
  size.blur();
  press('b', { altKey: true }, document.body);
  assert.equal(hooks.currentTool(), 'pan', 'no shortcut with Alt');
  hooks.actions.new();
  press('b', {}, document.body);
  assert.equal(hooks.currentTool(), 'pan', 'no shortcut while a dialog is open');
  press('f', { altKey: true }, document.body);
  assert.deepEqual(openMenus(), [], 'no menu key while a dialog is open');
  byId('new-dialog').close();
});

test('"[" and "]" step the size within 1..250; Ctrl+Shift+Z redoes; "+", Ctrl+= and "-" zoom', () => {
  const { app, hooks } = freshDocument();
  for (const [from, key, want] of [[24, '[', 22], [1, '[', 1], [2, '[', 1], [249, ']', 250], [250, ']', 250]]) {
    hooks.setBrushSize(from);
    press(key, {}, document.body);
    assert.equal(app.state.size, want, `${key} at ${from}`);
    assert.equal(byId('size-input').value, String(want));
    assert.equal(byId('size-out').textContent, String(want));
  }
  app.history.push(app.activeLayer(), 'Edit A');
  press('z', { ctrlKey: true }, document.body);
  assert.equal(app.history.timeline().cursor, -1);
  const redo = press('Z', { ctrlKey: true, shiftKey: true }, document.body);
  assert.ok(redo.defaultPrevented);
  assert.equal(app.history.timeline().cursor, 0);
  press('z', { ctrlKey: true }, document.body);
  press('y', { ctrlKey: true }, document.body);
  assert.equal(app.history.timeline().cursor, 0);
  for (const [key, mods, factor] of [['+', {}, 1.25], ['=', { ctrlKey: true }, 1.25], ['-', {}, 0.8]]) {
    app.setZoom(1);
    const e = press(key, mods, document.body);
    assert.ok(e.defaultPrevented);
    assert.near(app.zoom, factor, 1e-9);
  }
  app.setZoom(3);
  press('1', {}, document.body);
  assert.equal(app.zoom, 1);
});

test('Escape cancels the gesture, clears the selection, hides the popover and picks the pan tool; Enter commits a line', () => {
  const { app, hooks } = freshDocument();
  let cancelled = 0;
  const brush = app.toolManager.tools.brush;
  const realCancel = brush.cancel;
  brush.cancel = function cancel() {
    cancelled++;
    return realCancel.call(this);
  };
  try {
    app.selection = { x: 1, y: 1, w: 5, h: 5, mask: null, outline: [], source: 'rect' };
    byId('color-popover').hidden = false;
    press('Escape', {}, document.body);
  } finally {
    brush.cancel = realCancel;
  }
  assert.equal(cancelled, 1);
  assert.equal(app.selection, null);
  assert.ok(byId('color-popover').hidden);
  assert.equal(hooks.currentTool(), 'pan');
  hooks.selectTool('line');
  app.toolManager.tools.line.points = [{ x: 10, y: 10 }, { x: 60, y: 40 }];
  press('Enter', {}, document.body);
  assert.deepEqual(app.history.timeline().entries, ['Line']);
});

test('wheel zoom keeps the document point under the pointer; a horizontal wheel is left alone', () => {
  const { app } = freshDocument();
  const canvas = byId('gl-canvas');
  const docPoint = (x, y) => {
    const R = canvas.getBoundingClientRect();
    return [((x - R.left) / R.width) * 200, ((y - R.top) / R.height) * 100];
  };
  const R = canvas.getBoundingClientRect();
  const x = R.left + 150;
  const y = R.top + 30;
  const before = docPoint(x, y);
  const up = new WheelEvent('wheel', { deltaY: -100, clientX: x, clientY: y, bubbles: true, cancelable: true });
  app.stage.dispatchEvent(up);
  assert.ok(up.defaultPrevented);
  assert.near(app.zoom, 1.1, 1e-9);
  assert.near(docPoint(x, y), before, 0.75);
  const down = new WheelEvent('wheel', { deltaY: 100, clientX: x, clientY: y, bubbles: true, cancelable: true });
  app.stage.dispatchEvent(down);
  assert.near(app.zoom, 1, 1e-9);
  assert.near(docPoint(x, y), before, 0.75);
  const sideways = new WheelEvent('wheel', { deltaX: 50, deltaY: 0, clientX: x, clientY: y, bubbles: true, cancelable: true });
  app.stage.dispatchEvent(sideways);
  assert.ok(!sideways.defaultPrevented);
  assert.near(app.zoom, 1, 1e-9);
});

test('layers panel: top layer first, meta text, visibility, opacity without history, reorder, activate', () => {
  const { app } = freshDocument();
  const background = app.activeLayer();
  const top = app.addLayer();
  assert.deepEqual(layerRows(), [top.name, 'Background']);
  top.opacity = 0.5;
  top.blendMode = 1;
  app.layersPanel.render();
  const metas = [...byId('layer-list').querySelectorAll('.meta')].map((m) => m.textContent);
  assert.deepEqual(metas, ['50% · Multiply', '100%']);
  const opacity = byId('layer-opacity');
  assert.equal(opacity.value, '0.5');
  opacity.value = '0.25';
  opacity.dispatchEvent(new Event('input', { bubbles: true }));
  assert.equal(top.opacity, 0.25);
  assert.equal(app.history.timeline().entries.length, 0);
  const blend = byId('layer-blend');
  assert.equal(blend.options.length, 12);
  blend.value = '2';
  blend.dispatchEvent(new Event('change', { bubbles: true }));
  assert.equal(top.blendMode, 2);
  assert.equal(byId('layer-list').querySelector('.meta').textContent, '25% · Screen');
  const bgBox = byId('layer-list').children[1].querySelector('input[type="checkbox"]');
  bgBox.click();
  assert.equal(background.visible, false);
  assert.equal(app.activeLayer(), top, 'the visibility click does not change the active layer');
  document.querySelector('[data-layer-action="down"]').click();
  assert.deepEqual(layerRows(), ['Background', top.name]);
  assert.equal(app.activeLayer(), top);
  document.querySelector('[data-layer-action="up"]').click();
  assert.deepEqual(layerRows(), [top.name, 'Background']);
  byId('layer-list').children[1].click();
  assert.equal(app.activeLayer(), background);
  assert.ok(byId('layer-list').children[1].classList.contains('active'));
  document.querySelector('[data-layer-action="add"]').click();
  assert.equal(app.layers.length, 3);
});

test('layers panel: rename by double-click keeps markup as text; empty or cancelled answers change nothing', () => {
  const { app } = freshDocument();
  const layer = app.activeLayer();
  const savedPrompt = window.prompt;
  const asked = [];
  let answer = null;
  window.prompt = (text, value) => {
    asked.push([text, value]);
    return answer;
  };
  try {
    const nameOf = () => byId('layer-list').querySelector('.name');
    const hostile = '<img src="x" onerror="window.__renamed=1"><b>Sky</b>';
    answer = hostile;
    nameOf().dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    assert.deepEqual(asked, [['Layer name', 'Background']]);
    assert.equal(layer.name, hostile);
    assert.equal(nameOf().textContent, hostile);
    assert.equal(nameOf().children.length, 0, 'no element was made from the name');
    assert.equal(byId('layer-list').querySelectorAll('img, b').length, 0);
    for (const nothing of ['', null]) {
      answer = nothing;
      nameOf().dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
      assert.equal(layer.name, hostile);
    }
  } finally {
    window.prompt = savedPrompt;
  }
  assert.equal(window.__renamed, undefined);
  app.toast('<i>toast</i>');
  assert.equal(byId('status-msg').children.length, 0);
});

test('history panel: timeline after strokes and undos, jump by click, buttons mirrored in the menu bar', () => {
  const { app } = freshDocument();
  const buttons = () => ['history-undo', 'history-redo', 'menubar-undo', 'menubar-redo'].map((id) => byId(id).disabled);
  assert.deepEqual(historyRows(), ['New document:current']);
  assert.deepEqual(buttons(), [true, true, true, true]);
  // A real stroke on the overlay, then two more edits.
  const overlay = byId('overlay-canvas');
  const R = byId('gl-canvas').getBoundingClientRect();
  const at = (x, y, type, buttons = 1) =>
    overlay.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: 1, button: 0, buttons, isPrimary: true, clientX: R.left + x, clientY: R.top + y }));
  at(20, 20, 'pointerdown');
  at(60, 40, 'pointermove');
  at(60, 40, 'pointerup', 0);
  app.history.push(app.activeLayer(), 'Second');
  app.history.push(app.activeLayer(), 'Third');
  assert.deepEqual(historyRows(), ['New document', 'Brush stroke', 'Second', 'Third:current']);
  assert.deepEqual(buttons(), [false, true, false, true]);
  byId('history-undo').click();
  byId('menubar-undo').click();
  assert.deepEqual(historyRows(), ['New document', 'Brush stroke:current', 'Second:future', 'Third:future']);
  assert.deepEqual(buttons(), [false, false, false, false]);
  byId('history-list').children[0].click();
  assert.deepEqual(historyRows(), ['New document:current', 'Brush stroke:future', 'Second:future', 'Third:future']);
  assert.deepEqual(buttons(), [true, false, true, false]);
  byId('history-list').children[3].click();
  assert.equal(app.history.timeline().cursor, 2);
  byId('history-redo').click();
  assert.equal(app.history.timeline().cursor, 2, 'nothing left to redo');
});

test('history list: a view of whole rows, scrolled by whole rows, the current row always fully shown', async () => {
  const { app } = freshDocument();
  const list = byId('history-list');
  const rowHeight = list.children[0].getBoundingClientRect().height;
  const check = (what) => {
    const current = list.querySelector('li.current').getBoundingClientRect();
    const view = list.getBoundingClientRect();
    assert.equal(list.scrollTop % rowHeight, 0, `${what}: scrolled by whole rows (${list.scrollTop})`);
    assert.ok(current.top >= view.top + list.clientTop - 0.5 && current.bottom <= view.top + list.clientTop + list.clientHeight + 0.5,
      `${what}: current row ${current.top}..${current.bottom} in view`);
  };
  assert.ok(rowHeight > 0);
  for (let i = 1; i <= 20; i++) {
    app.history.push(app.activeLayer(), `Edit ${i}`);
    check(`after edit ${i}`);
  }
  assert.equal(list.clientHeight % rowHeight, 0, `the view is whole rows (${list.clientHeight} of ${rowHeight})`);
  assert.ok(list.scrollHeight > list.clientHeight, 'the list scrolls');
  // A wheel or a drag of the scroll bar that stops half-way through a row settles on a whole row.
  app.history.jumpTo(7);
  list.scrollTop = rowHeight * 3.5;
  await waitFor(() => list.scrollTop % rowHeight === 0, `a whole-row scroll instead of ${list.scrollTop}`);
  check('after a half-row scroll');
  app.history.jumpTo(2);
  check('after a jump back');
  for (let i = 0; i < 3; i++) app.history.undo();
  check('after undos to the top');
  app.history.jumpTo(19);
  check('after a jump to the end');
});

test('dialog mnemonics: underlined letters, Alt+letter on the top-most dialog (opened last)', () => {
  freshDocument();
  const newDialog = byId('new-dialog');
  const resizeDialog = byId('resize-dialog');
  const widthLabel = byId('new-w').closest('label');
  assert.equal(widthLabel.querySelector('.dialog-caption u').textContent, 'W');
  assert.equal(byId('new-w').getAttribute('aria-keyshortcuts'), 'Alt+W');
  assert.equal(document.querySelector('#new-presets [data-mnemonic="a"] u').textContent, 'A');
  assert.equal(document.querySelector('#new-presets [data-mnemonic="1"] u').textContent, '1');
  assert.equal(byId('resize-lock').getAttribute('aria-keyshortcuts'), 'Alt+M');

  newDialog.showModal();
  press('w', { altKey: true });
  assert.equal(document.activeElement, byId('new-w'));
  press('H', { altKey: true, shiftKey: true });
  assert.equal(document.activeElement, byId('new-h'), 'Alt+Shift acts like Alt');
  press('w', { altKey: true, ctrlKey: true });
  assert.equal(document.activeElement, byId('new-h'), 'Ctrl+Alt does nothing');
  const stray = press('q', { altKey: true });
  assert.ok(!stray.defaultPrevented, 'a letter no control carries goes on');
  press('b', { altKey: true });
  assert.equal(document.activeElement, byId('new-bg'));
  assert.ok(newDialog.open, 'a select is only focused');

  // Opened last, though earlier in the document: the new-image dialog answers.
  newDialog.close();
  resizeDialog.showModal();
  newDialog.showModal();
  press('w', { altKey: true });
  assert.equal(document.activeElement, byId('new-w'));
  press('c', { altKey: true });
  assert.ok(!newDialog.open, 'Alt+C pressed Cancel of the new-image dialog');
  assert.ok(resizeDialog.open);
  press('w', { altKey: true });
  assert.equal(document.activeElement, byId('resize-w'));
  press('m', { altKey: true });
  assert.equal(byId('resize-lock').checked, false, 'a checkbox is clicked');
  press('m', { altKey: true });
  assert.equal(byId('resize-lock').checked, true);
  press('c', { altKey: true });
  assert.ok(!resizeDialog.open);
});

test('resize dialog keeps the aspect while locked; New image refuses bad sizes', () => {
  const { app, hooks } = freshDocument();
  app.newDocument(1024, 704);
  hooks.actions.resize();
  const w = byId('resize-w');
  w.value = '512';
  w.dispatchEvent(new Event('input'));
  assert.equal(byId('resize-h').value, '352');
  w.value = '1';
  w.dispatchEvent(new Event('input'));
  assert.equal(byId('resize-h').value, '1');
  byId('resize-dialog').close();
  hooks.actions.new();
  byId('new-w').value = '9000';
  byId('new-ok').click();
  assert.ok(byId('new-dialog').open);
  document.querySelector('#new-presets [data-w="1240"]').click();
  assert.deepEqual([byId('new-w').value, byId('new-h').value], ['1240', '1754']);
  byId('new-w').value = '12.9';
  byId('new-h').value = '10';
  byId('new-ok').click();
  assert.ok(!byId('new-dialog').open);
  assert.deepEqual([app.compositor.width, app.compositor.height], [12, 10]);
});

test('cursor size menu: Large gives a 52 px hand with hotspot (30, 26) and is stored; other scales are refused', () => {
  const { hooks } = freshDocument();
  const view = menuOf('View');
  const sizes = () => [...byId('cursor-size-menu').children].map((b) => b.textContent);
  try {
    view.querySelector('.menu-btn').click();
    document.querySelector('[data-cursor-scale="2"]').click();
    assert.equal(localStorage.getItem('osselpaint:cursor-scale'), '2');
    assert.equal(status(), 'Cursor size: large');
    assert.deepEqual(sizes(), ['\u2003Normal', '\u2713 Large', '\u2003Extra large']);
    assert.equal(hooks.cursorScale(), 2);
    hooks.selectTool('pan');
    const cursor = byId('overlay-canvas').style.cursor;
    assert.ok(cursor.includes(encodeURIComponent('width="52" height="52"')) || cursor.includes('width="52" height="52"'), cursor);
    assert.ok(/\b30 26, grab\b/.test(cursor), cursor);
    for (const bad of [0, 4, 1.5, '2', NaN]) {
      assert.throws(() => hooks.setCursorScale(bad), /1, 2 or 3/);
    }
    assert.equal(localStorage.getItem('osselpaint:cursor-scale'), '2');
    assert.equal(hooks.cursorScale(), 2);
  } finally {
    hooks.setCursorScale(1);
    localStorage.removeItem('osselpaint:cursor-scale');
  }
  assert.deepEqual(sizes(), ['\u2713 Normal', '\u2003Large', '\u2003Extra large']);
});

test('toolbar tooltip: shown 150 ms after the pointer settles on a tool; moving on sooner never shows the first tip', () => {
  shellPage();
  const tip = byId('tool-tooltip');
  const brush = document.querySelector('[data-tool="brush"]');
  const chalk = document.querySelector('[data-tool="chalk"]');
  const visible = () => tip.classList.contains('visible');
  withFakeTimers((clock) => {
    brush.dispatchEvent(new PointerEvent('pointerover', { bubbles: true, relatedTarget: null }));
    clock.advance(149);
    assert.ok(!visible(), 'no tip before 150 ms');
    brush.dispatchEvent(new PointerEvent('pointerout', { bubbles: true, relatedTarget: chalk }));
    chalk.dispatchEvent(new PointerEvent('pointerover', { bubbles: true, relatedTarget: brush }));
    clock.advance(149);
    assert.ok(!visible(), 'the next tool waits its own 150 ms');
    assert.notEqual(tip.textContent, 'Brush (B)', 'the first tip was never shown');
    clock.advance(1);
    assert.ok(visible());
    assert.equal(tip.textContent, 'Chalk (H) — dry, grainy strokes');
  });
  const r = chalk.getBoundingClientRect();
  assert.equal(tip.style.left, `${r.right + 10}px`);
  assert.equal(tip.style.top, `${r.top}px`);
  chalk.dispatchEvent(new PointerEvent('pointerout', { bubbles: true, relatedTarget: document.body }));
  assert.ok(!tip.classList.contains('visible'));
});

test('panel sections collapse and expand; the toast fades 2.5 s after its own time and a new one shows at once', async () => {
  const { app } = shellPage();
  const box = byId('colour-box');
  byId('color-popover').hidden = false;
  box.querySelector('.panel-toggle').click();
  assert.ok(box.classList.contains('collapsed'));
  assert.equal(byId('colour-body').getClientRects().length, 0);
  assert.equal(byId('color-popover').getClientRects().length, 0);
  box.querySelector('.panel-toggle').click();
  assert.ok(!box.classList.contains('collapsed'));
  assert.ok(byId('colour-body').getClientRects().length > 0);
  assert.ok(byId('color-popover').hidden, 'the heading click reached the window, which closes the popover');

  const msg = byId('status-msg');
  const faded = () => msg.classList.contains('fade');
  assert.equal(getComputedStyle(msg).color, 'rgb(76, 194, 255)');
  withFakeTimers((clock) => {
    app.toast('first');
    assert.ok(!faded());
    clock.advance(1000);
    app.toast('replacing');
    clock.advance(2499);
    assert.ok(!faded(), 'the newer toast counts 2.5 s from its own time');
    assert.equal(msg.textContent, 'replacing');
    clock.advance(1);
    assert.ok(faded());
  });
  await waitFor(() => getComputedStyle(msg).opacity === '0', 'the faded toast to reach opacity 0');
  app.toast('second');
  assert.equal(getComputedStyle(msg).opacity, '1');
  assert.equal(msg.textContent, 'second');
});

test('menu actions reach the App: layer entries, Clear layer, flips and rotations, zoom entries', () => {
  const { app } = freshDocument();
  const click = (name) => document.querySelector(`[data-action="${name}"]`).click();
  click('layer-add');
  click('layer-dup');
  assert.equal(app.layers.length, 3);
  assert.ok(app.activeLayer().name.endsWith(' copy'));
  click('layer-merge');
  assert.equal(app.layers.length, 2);
  click('layer-delete');
  assert.equal(app.layers.length, 1);
  click('clear-layer');
  const px = app.compositor.readPixels(app.activeLayer().target);
  assert.ok(px.every((v) => v === 0), 'the whole layer is cleared');
  click('rot-cw');
  assert.deepEqual([app.compositor.width, app.compositor.height], [100, 200]);
  click('flip-h');
  // Deleting the layer that Merge down wrote into took that entry with it.
  assert.deepEqual(app.history.timeline().entries, ['Clear layer', 'Rotate 90° CW', 'Flip horizontal']);
  click('undo');
  click('undo');
  assert.deepEqual([app.compositor.width, app.compositor.height], [200, 100]);
  click('redo');
  assert.equal(app.history.timeline().cursor, 1);
  click('zoom-100');
  assert.equal(app.zoom, 1);
  click('zoom-in');
  assert.near(app.zoom, 1.25, 1e-9);
  click('zoom-out');
  assert.near(app.zoom, 1, 1e-9);
  click('zoom-fit');
  assert.ok(app.zoom <= 1);
  app.selection = { x: 0, y: 0, w: 4, h: 4, mask: null, outline: [], source: 'rect' };
  click('deselect');
  assert.equal(app.selection, null);
});

test('colour panel: palettes follow the brush style, a swatch keeps the alpha and closes the popover', () => {
  const { app } = freshDocument();
  const palette = () => byId('palette').children;
  assert.equal(palette().length, 48);
  const style = byId('brush-style');
  style.value = 'chalk';
  style.dispatchEvent(new Event('change'));
  assert.equal(app.state.brushStyle, 'chalk');
  assert.equal(palette().length, 18);
  assert.equal(status(), 'Chalk — grainy strokes; palette restricted to chalk colours');
  style.value = 'smooth';
  style.dispatchEvent(new Event('change'));
  assert.equal(palette().length, 48);
  assert.equal(status(), 'Smooth brush');
  const alpha = byId('alpha-input');
  alpha.value = '0.5';
  alpha.dispatchEvent(new Event('input'));
  assert.equal(app.color().a, 0.5);
  byId('color-swatch').click();
  assert.ok(!byId('color-popover').hidden);
  byId('palette').click();
  assert.ok(!byId('color-popover').hidden, 'a click inside the popover leaves it open');
  palette()[10].click();
  assert.deepEqual(app.color(), { r: 0xef / 255, g: 0x44 / 255, b: 0x44 / 255, a: 0.5 });
  assert.ok(byId('color-popover').hidden);
  assert.equal(byId('readout-hex').textContent, '#ef4444');
  app.setColor({ r: 0.227, g: 0.627, b: 1, a: 1 });
});

test('stage resize: a fitting document is centred again without scroll bars; a larger one keeps its scroll', async () => {
  const { app } = freshDocument();
  const stage = byId('stage');
  const panel = byId('panel');
  const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const overflow = () => [stage.scrollWidth - stage.clientWidth, stage.scrollHeight - stage.clientHeight];
  try {
    for (const width of ['450px', '150px']) {
      panel.style.width = width;
      await frames();
      assert.deepEqual(overflow(), [0, 0], `panel ${width}`);
      const wrapper = byId('doc-wrapper');
      assert.near(parseFloat(wrapper.style.left), (stage.clientWidth - 200) / 2, 0.5);
    }
    panel.style.width = '';
    app.newDocument(3000, 2000);
    app.setZoom(1);
    stage.scrollLeft = 700;
    stage.scrollTop = 300;
    await frames();
    panel.style.width = '450px';
    await frames();
    assert.deepEqual([stage.scrollLeft, stage.scrollTop], [700, 300]);
  } finally {
    panel.style.width = '';
    await frames();
  }
});

test('page shell: unmount (leaves the document to the next test modules)', () => {
  shellPage().unmount();
  assert.equal(document.getElementById('menubar'), null);
});
