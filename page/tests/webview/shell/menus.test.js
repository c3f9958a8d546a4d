import { test, assert } from '../../harness.js';
import { actionNames } from '../../../src/shell/actions.js';
import { byId, menuOf, nextTask, openMenus, press, recentClicks, shellPage, waitFor, withFakeTimers } from './fixture.js';

const ids = (nodes) => [...nodes].map((n) => `${n.localName}${n.id ? '#' + n.id : ''}`);
// An entry's own label, without its shortcut hint or submenu arrow.
function label(entry) {
  const copy = entry.cloneNode(true);
  for (const extra of copy.querySelectorAll('kbd, .submenu-arrow')) extra.remove();
  return copy.textContent.trim();
}
const hint = (entry) => entry.querySelector('kbd')?.textContent ?? '';
const entries = (menu) => [...menu.querySelectorAll(':scope > .dropdown > button, #recent-trigger')];
const status = () => byId('status-msg').textContent;
const blur = () => document.activeElement && document.activeElement.blur();

test('markup: blocks, menu bar, workspace, panel sections, status bar, dialogs in order', () => {
  shellPage();
  const blocks = ids(document.body.children).filter((n) => !n.startsWith('div#app-fixture'));
  assert.deepEqual(blocks, [
    'header#menubar', 'div#toolstrip', 'div#workspace', 'footer#statusbar',
    'dialog#paste-size-dialog', 'dialog#unsaved-dialog', 'dialog#new-dialog', 'dialog#resize-dialog', 'dialog#canvas-dialog',
    'dialog#revision-history-dialog', 'dialog#updates-dialog', 'dialog#about-dialog', 'dialog#agent-dialog',
    'dialog#effect-dialog', 'div#tool-tooltip', 'div#page-notice',
  ]);
  const bar = [...byId('menubar').children].map((n) => (n.classList.contains('menu') ? n.querySelector('.menu-btn').textContent : `#${n.id}`));
  assert.deepEqual(bar, ['File', 'Edit', '#menubar-undo', '#menubar-redo', '#selection-badge', 'Layers', 'Image', 'Adjust', 'Effects', 'View', 'Help', '#version-badge']);
  const marks = [...document.querySelectorAll('#menubar .menu-btn')].map((b) => [b.dataset.mnemonic, b.querySelector('u').textContent]);
  assert.deepEqual(marks, [['f', 'F'], ['e', 'E'], ['l', 'L'], ['i', 'I'], ['a', 'A'], ['t', 't'], ['v', 'V'], ['h', 'H']]);
  assert.equal(byId('version-badge').textContent, 'v1.0.2 (35)');
  assert.deepEqual(ids(byId('workspace').children), ['nav#toolbar', 'main#stage', 'aside#panel']);
  assert.deepEqual(ids(byId('stage').querySelectorAll('*')), ['div#stage-content', 'div#doc-wrapper', 'canvas#gl-canvas', 'canvas#ants-canvas', 'canvas#overlay-canvas']);
  assert.deepEqual(ids(byId('panel').children), ['section#colour-box', 'section#history-box', 'section#layers-box']);
  assert.deepEqual([...document.querySelectorAll('.panel-toggle')].map((h) => h.textContent), ['▾Colour', '▾History', '▾Layers']);
  assert.deepEqual(
    [...byId('layer-buttons').children].map((b) => [b.dataset.layerAction, b.title]),
    [['add', 'New layer'], ['dup', 'Duplicate layer'], ['up', 'Move up'], ['down', 'Move down'], ['merge', 'Merge down'], ['delete', 'Delete layer']],
  );
  assert.deepEqual(ids(byId('statusbar').children), ['span#status-doc', 'span#status-pos', 'span#status-zoom', 'span#status-msg']);
  assert.equal(byId('tool-tooltip').getAttribute('role'), 'tooltip');
  const badge = byId('selection-badge');
  assert.deepEqual([...badge.children].map((s) => [s.className, s.textContent]), [['sel-icon', '⬚'], ['sel-label', 'No selection'], ['sel-clear', '×']]);
  assert.equal(badge.title, '');
  assert.equal(getComputedStyle(document.documentElement).colorScheme, 'dark');
  assert.equal(getComputedStyle(document.body).backgroundColor, 'rgb(22, 24, 29)');
});

test('menus: exact entries, File mnemonics, shortcut hints, Recent trigger', () => {
  shellPage();
  const file = entries(menuOf('File'));
  assert.deepEqual(file.map(label), ['New…', 'Open image as document… (PNG/JPG/WebP/GIF/BMP/EXR)', 'Import image as layer…', 'Recent', 'Save', 'Save As…']);
  assert.deepEqual(file.map((e) => [e.dataset.mnemonic, e.querySelector('u').textContent]), [['n', 'N'], ['o', 'O'], ['i', 'I'], ['r', 'R'], ['s', 'S'], ['a', 'A']]);
  assert.deepEqual(file.map(hint), ['Ctrl+N', '', '', '', 'Ctrl+S', 'Ctrl+Shift+S']);
  const trigger = byId('recent-trigger');
  assert.deepEqual(['aria-haspopup', 'aria-expanded', 'aria-controls'].map((a) => trigger.getAttribute(a)), ['menu', 'false', 'recent-list']);
  assert.ok(trigger.textContent.trim().endsWith('›'));
  const edit = entries(menuOf('Edit'));
  assert.deepEqual(edit.map((e) => [label(e), e.dataset.action, hint(e)]), [
    ['Undo', 'undo', 'Ctrl+Z'], ['Redo', 'redo', 'Ctrl+Y'], ['Cut', 'cut', 'Ctrl+X'], ['Copy', 'copy', 'Ctrl+C'],
    ['Copy merged (all layers)', 'copy-merged', 'Ctrl+Shift+C'], ['Paste', 'paste', 'Ctrl+V'], ['Deselect', 'deselect', 'Ctrl+D'],
    ['Clear layer', 'clear-layer', ''],
  ]);
  assert.ok(edit.every((e) => !e.dataset.mnemonic), 'only File entries carry mnemonics');
  assert.deepEqual(entries(menuOf('Image')).map(label), ['Resize image…', 'Canvas size…', 'Flip horizontal', 'Flip vertical', 'Rotate 90° clockwise', 'Rotate 90° anticlockwise']);
  assert.deepEqual(entries(menuOf('View')).map((e) => [label(e), hint(e)]), [['Zoom in', '+'], ['Zoom out', '-'], ['Actual size', '1'], ['Fit to window', '0']]);
  assert.deepEqual(entries(menuOf('Help')).map(label), ['Connect an AI agent…', 'Check for Updates…', 'Revision History…', 'About Ossel Paint…']);
  assert.deepEqual([...menuOf('Layers').querySelectorAll('.submenu-label')].map((c) => c.textContent), ['Blend mode (active layer)']);
  assert.deepEqual(entries(menuOf('Adjust')).map(label), ['Brightness / Contrast…', 'Hue / Saturation…', 'Invert colours', 'Black and white', 'Sepia']);
  assert.deepEqual(entries(menuOf('Effects')).map(label), ['Gaussian Blur…', 'Pixelate…']);
  for (const button of document.querySelectorAll('#menubar .menu-btn')) {
    assert.equal(button.getAttribute('aria-keyshortcuts'), `Alt+${button.dataset.mnemonic.toUpperCase()}`);
  }
});

test('every one of the 31 actions is in the table and has exactly one menu entry', () => {
  const { hooks } = shellPage();
  assert.equal(actionNames.length, 31);
  assert.deepEqual(Object.keys(hooks.actions).sort(), [...actionNames].sort());
  for (const name of actionNames) {
    assert.equal(document.querySelectorAll(`#menubar [data-action="${name}"]`).length, 1, name);
  }
  assert.equal(document.querySelectorAll('[data-action]').length, 31);
});

test('menus open, switch and close by pointer', () => {
  shellPage();
  const file = menuOf('File');
  const edit = menuOf('Edit');
  file.querySelector('.menu-btn').click();
  assert.deepEqual(openMenus(), ['File']);
  edit.dispatchEvent(new PointerEvent('pointerenter'));
  assert.deepEqual(openMenus(), ['Edit']);
  edit.querySelector('.menu-btn').click();
  assert.deepEqual(openMenus(), [], 'a second click on the open menu closes it');
  file.dispatchEvent(new PointerEvent('pointerenter'));
  assert.deepEqual(openMenus(), [], 'hovering opens nothing while no menu is open');
  file.querySelector('.menu-btn').click();
  byId('status-doc').click();
  assert.deepEqual(openMenus(), [], 'a click elsewhere closes');
});

test('menu keys: Alt+F focuses New…, arrows wrap, Escape closes and returns to File', () => {
  shellPage();
  blur();
  const alt = press('f', { altKey: true }, document.body);
  assert.ok(alt.defaultPrevented);
  assert.deepEqual(openMenus(), ['File']);
  assert.equal(label(document.activeElement), 'New…');
  press('ArrowUp');
  assert.equal(label(document.activeElement), 'Save As…');
  press('ArrowDown');
  assert.equal(label(document.activeElement), 'New…');
  press('End');
  assert.equal(label(document.activeElement), 'Save As…');
  press('Home');
  assert.equal(label(document.activeElement), 'New…');
  press('e', { altKey: true });
  assert.deepEqual(openMenus(), ['Edit'], 'Alt+E switches to Edit');
  assert.equal(label(document.activeElement), 'Undo');
  press('f', { altKey: true });
  assert.deepEqual(openMenus(), ['File']);
  press('Escape');
  assert.deepEqual(openMenus(), []);
  assert.equal(document.activeElement, menuOf('File').querySelector('.menu-btn'));
  press('h', { altKey: true, ctrlKey: true }, document.body);
  assert.deepEqual(openMenus(), [], 'Ctrl+Alt is not a menu key');
});

test('menu keys: "s" in File runs Save (no tool switch); "b" in Edit picks the brush and leaves the menu open', async () => {
  const { hooks } = shellPage();
  hooks.selectTool('pan');
  press('f', { altKey: true }, document.body);
  const s = press('s');
  assert.ok(s.defaultPrevented);
  assert.deepEqual(openMenus(), []);
  assert.equal(hooks.currentTool(), 'pan');
  assert.equal(status(), 'Could not complete action: Saving is not available yet');
  press('e', { altKey: true }, document.body);
  press('b');
  assert.deepEqual(openMenus(), ['Edit']);
  assert.equal(hooks.currentTool(), 'brush');
  press('Escape');
  assert.deepEqual(openMenus(), []);
  assert.equal(hooks.currentTool(), 'brush', 'Escape with a menu open only closes it');
});

test('Recent: "r" opens the panel, ArrowRight enters it, arrows wrap, ArrowLeft returns, Enter picks', async () => {
  shellPage();
  const wrapper = document.querySelector('.recent-submenu');
  const trigger = byId('recent-trigger');
  press('f', { altKey: true }, document.body);
  press('r');
  assert.equal(document.activeElement, trigger);
  assert.ok(wrapper.classList.contains('open'));
  assert.equal(trigger.getAttribute('aria-expanded'), 'true');
  press('ArrowRight');
  await waitFor(() => document.activeElement.textContent === 'first.png', 'the first entry focused after the refresh');
  press('ArrowDown');
  assert.equal(document.activeElement.textContent, 'second.png');
  press('ArrowDown');
  assert.equal(document.activeElement.textContent, 'first.png');
  press('ArrowLeft');
  assert.equal(document.activeElement, trigger);
  assert.ok(!wrapper.classList.contains('open'), 'ArrowLeft closes the panel without reopening it');
  press('ArrowDown');
  await waitFor(() => byId('recent-list').contains(document.activeElement), 'the panel entered again');
  press('End');
  assert.equal(document.activeElement.textContent, 'second.png');
  recentClicks.length = 0;
  press('Enter');
  assert.deepEqual(recentClicks, ['second.png']);
  assert.deepEqual(openMenus(), []);
  assert.ok(!wrapper.classList.contains('open'));
});

test('Recent: placed beside the trigger inside the viewport; leaving and coming back within 150 ms keeps it open', async () => {
  shellPage();
  const wrapper = document.querySelector('.recent-submenu');
  const panel = byId('recent-list');
  const isOpen = () => wrapper.classList.contains('open');
  menuOf('File').querySelector('.menu-btn').click();
  wrapper.dispatchEvent(new PointerEvent('pointerenter'));
  await waitFor(() => panel.querySelectorAll('button').length === 2, 'the refreshed list');
  await nextTask();
  const t = byId('recent-trigger').getBoundingClientRect();
  const p = panel.getBoundingClientRect();
  assert.ok(p.width > 0 && p.height > 0, 'the panel shows');
  const toLeft = Math.abs(p.right - (t.left + 1)) < 0.5;
  assert.ok(toLeft || Math.abs(p.left - (t.right - 1)) < 0.5, `panel ${p.left}..${p.right} beside ${t.left}..${t.right}`);
  assert.ok(p.top >= 12 && p.bottom <= innerHeight - 12 + 0.5);
  withFakeTimers((clock) => {
    wrapper.dispatchEvent(new PointerEvent('pointerleave'));
    clock.advance(100);
    assert.ok(isOpen(), 'still open 100 ms after leaving, before coming back');
    wrapper.dispatchEvent(new PointerEvent('pointerenter'));
    clock.advance(1000);
    assert.ok(isOpen(), 'coming back cancelled the close');
    wrapper.dispatchEvent(new PointerEvent('pointerleave'));
    clock.advance(149);
    assert.ok(isOpen());
    clock.advance(1);
    assert.ok(!isOpen(), 'closed 150 ms after leaving for good');
  });
  byId('status-doc').click();
});

test('runAction: thrown and rejected failures become the toast; unknown names do nothing', async () => {
  const { hooks } = shellPage();
  const entry = document.querySelector('[data-action="zoom-100"]');
  const saved = hooks.actions['zoom-100'];
  try {
    hooks.actions['zoom-100'] = () => {
      throw new Error('boom');
    };
    menuOf('View').querySelector('.menu-btn').click();
    entry.click();
    assert.deepEqual(openMenus(), []);
    assert.equal(status(), 'Could not complete action: boom');
    hooks.actions['zoom-100'] = () => Promise.reject('plain refusal');
    entry.click();
    await nextTask();
    assert.equal(status(), 'Could not complete action: plain refusal');
  } finally {
    hooks.actions['zoom-100'] = saved;
  }
  hooks.runAction('constructor');
  hooks.runAction('toString');
  assert.equal(status(), 'Could not complete action: plain refusal');
  // Cut is built: without a selection it says so.
  document.querySelector('[data-action="cut"]').click();
  assert.equal(status(), 'Nothing to copy — make a selection first (S, K or W)');
  document.querySelector('#adjust-menu button').click();
  assert.ok(byId('effect-dialog').open, 'an Adjust entry opens its dialog');
  byId('effect-cancel').click();
});

test('size actions fill their dialog with the document size', () => {
  const { app, hooks } = shellPage();
  app.newDocument(300, 200);
  for (const prefix of ['new', 'resize', 'canvas']) {
    byId(`${prefix}-w`).value = '5';
    hooks.actions[prefix === 'canvas' ? 'canvas-size' : prefix]();
    const dialog = byId(`${prefix}-dialog`);
    assert.ok(dialog.open);
    assert.deepEqual([byId(`${prefix}-w`).value, byId(`${prefix}-h`).value], ['300', '200']);
    dialog.close();
  }
});

test('blend submenu: one check mark on the active mode; a mode change adds no history', () => {
  const { app } = shellPage();
  app.newDocument(200, 100);
  const layer = app.activeLayer();
  const entriesBefore = app.history.timeline().entries.length;
  const layers = menuOf('Layers');
  layers.querySelector('.menu-btn').click();
  let names = [...byId('blend-menu').children].map((b) => b.textContent);
  assert.equal(names.length, 12);
  assert.equal(names[0], '\u2713 Normal');
  assert.ok(names.slice(1).every((n) => n.startsWith('\u2003')));
  assert.equal(names.filter((n) => n.startsWith('\u2713')).length, 1);
  byId('blend-menu').children[1].click();
  assert.equal(layer.blendMode, 1);
  assert.equal(app.history.timeline().entries.length, entriesBefore);
  assert.equal(document.querySelector('#layer-list li.active .meta').textContent, '100% · Multiply');
  assert.equal(byId('layer-blend').value, '1');
  assert.deepEqual(openMenus(), [], 'the click reaching the window closes the menu');
  layers.querySelector('.menu-btn').click();
  names = [...byId('blend-menu').children].map((b) => b.textContent);
  assert.equal(names[1], '\u2713 Multiply');
  assert.equal(names[0], '\u2003Normal');
  byId('status-doc').click();
  layer.blendMode = 0;
});
