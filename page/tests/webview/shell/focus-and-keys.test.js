import { test, assert } from '../../harness.js';
import { byId, nextTask, press, shellPage, waitFor } from './fixture.js';

const status = () => byId('status-msg').textContent;

function pointerRelease(control) {
  control.focus();
  control.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, pointerId: 1, button: 0, buttons: 1 }));
  control.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, pointerId: 1, button: 0, buttons: 0 }));
}

test('failing shortcuts show the same toast as their menu entries, thrown or rejected', async () => {
  const { hooks } = shellPage();
  const cases = [
    // key, modifiers, action, failure, toast
    ['s', { ctrlKey: true }, 'save', () => { throw new Error('disk full'); }, 'disk full'],
    ['S', { ctrlKey: true, shiftKey: true }, 'save-as', () => Promise.reject(new Error('no folder')), 'no folder'],
    ['c', { ctrlKey: true }, 'copy', () => Promise.reject('nothing selected'), 'nothing selected'],
    ['x', { metaKey: true }, 'cut', () => { throw new Error('layer hidden'); }, 'layer hidden'],
  ];
  const saved = { ...hooks.actions };
  try {
    for (const [key, mods, name, failure, message] of cases) {
      hooks.actions[name] = failure;
      byId('status-msg').textContent = '';
      press(key, mods, document.body);
      await waitFor(() => status() !== '', `the toast of ${name}`);
      assert.equal(status(), `Could not complete action: ${message}`, name);
    }
  } finally {
    Object.assign(hooks.actions, saved);
  }
});

test('a pointer release on a slider or checkbox gives the stage the focus, so the next key is a shortcut', async () => {
  const { app, hooks } = shellPage();
  app.newDocument(200, 100);
  hooks.selectTool('brush');
  const stage = byId('stage');
  const controls = [
    // control, the tool that shows it
    [byId('size-input'), 'brush'],
    [byId('alpha-input'), 'brush'],
    [byId('layer-opacity'), 'brush'],
    [document.querySelector('#layer-list li input[type="checkbox"]'), 'brush'],
    [byId('wand-sample-merged'), 'wand'],
    [byId('fill-mode-global'), 'fill'],
  ];
  for (const [control, tool] of controls) {
    hooks.selectTool(tool);
    const name = control.id || 'layer visibility';
    pointerRelease(control);
    await waitFor(() => document.activeElement === stage, `the stage's focus after ${name}`);
    press('e');
    assert.equal(hooks.currentTool(), 'eraser', `a shortcut right after ${name}`);
  }
  hooks.selectTool('brush');
  byId('fill-mode-contiguous').checked = true;
});

// A choice from a drop-down's list in the order the web view delivers it: the click on the
// drop-down, its list (a menu window of the view's own) taking the window's focus, the change
// (none when the same entry is chosen again, or Escape closes the list), the focus coming back.
function pointerChoice(select, value) {
  const pointer = { bubbles: true, pointerId: 1, button: 0 };
  select.dispatchEvent(new PointerEvent('pointerdown', { ...pointer, buttons: 1 }));
  select.focus();
  select.dispatchEvent(new PointerEvent('pointerup', { ...pointer, buttons: 0 }));
  select.blur();
  window.dispatchEvent(new FocusEvent('blur'));
  if (value !== null) {
    select.value = value;
    select.dispatchEvent(new Event('input', { bubbles: true }));
    select.dispatchEvent(new Event('change', { bubbles: true }));
  }
  window.dispatchEvent(new FocusEvent('focus'));
  select.focus();
}

test('a pointer choice from a drop-down gives the stage the focus; a drop-down used with keys keeps it', async () => {
  const { app, hooks } = shellPage();
  app.newDocument(200, 100);
  const stage = byId('stage');
  const blend = byId('layer-blend');
  const style = byId('brush-style');
  const modeOf = () => app.activeLayer().blendMode;
  const cases = [
    // drop-down, the value chosen, what it set, the key pressed next and the tool it picks
    [blend, '1', () => modeOf(), 'm', 'move'],
    [style, 'chalk', () => app.state.brushStyle, 'e', 'eraser'],
    [blend, '0', () => modeOf(), 'e', 'eraser'],
    // The entry already chosen, or the list closed with Escape: nothing changes, the keys go on.
    [blend, null, () => modeOf(), 'm', 'move'],
  ];
  for (const [select, value, setting, key, tool] of cases) {
    hooks.selectTool('brush');
    pointerChoice(select, value);
    await waitFor(() => document.activeElement === stage, `the stage's focus after a choice in #${select.id}`);
    const chosen = setting();
    if (value !== null) assert.equal(String(chosen), value, `#${select.id} took the choice`);
    press(key);
    assert.equal(hooks.currentTool(), tool, `"${key}" after #${select.id} picks the tool`);
    assert.equal(setting(), chosen, `"${key}" left #${select.id} as chosen`);
  }

  // On a busy page the key comes in the same go as the focus coming back, before the stage took
  // it: it still goes to the stage.
  for (const [select, value, key, tool] of [[blend, '3', 'm', 'move'], [style, 'smooth', 'e', 'eraser']]) {
    hooks.selectTool('brush');
    pointerChoice(select, value);
    assert.equal(document.activeElement, select);
    press(key);
    assert.equal(hooks.currentTool(), tool, `"${key}" at once after #${select.id} picks the tool`);
    assert.equal(document.activeElement, stage, `the stage has the focus after "${key}"`);
    assert.equal(String(select === blend ? modeOf() : app.state.brushStyle), value, `#${select.id} as chosen`);
  }

  // Tab into the drop-down and change it with the keys: the focus stays for the next key.
  hooks.selectTool('brush');
  blend.focus();
  press('ArrowDown', {}, blend);
  blend.value = '2';
  blend.dispatchEvent(new Event('change', { bubbles: true }));
  await nextTask();
  await nextTask();
  assert.equal(document.activeElement, blend, 'a keyboard change keeps the focus');
  // Focused by the pointer and then used with the keys: the keys keep it too, and so does the
  // window's focus coming back later (from another program).
  blend.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, pointerId: 1, button: 0, buttons: 1 }));
  blend.focus();
  press('ArrowDown', {}, blend);
  blend.value = '4';
  blend.dispatchEvent(new Event('change', { bubbles: true }));
  window.dispatchEvent(new FocusEvent('blur'));
  window.dispatchEvent(new FocusEvent('focus'));
  blend.blur();
  blend.focus();
  await nextTask();
  await nextTask();
  assert.equal(document.activeElement, blend, 'a change made with keys after the press keeps the focus');
  assert.equal(hooks.currentTool(), 'brush');
  // The new-document dialog's drop-down is left alone, as dialog controls are.
  blend.value = '0';
  blend.dispatchEvent(new Event('change', { bubbles: true }));
  style.value = 'smooth';
  style.dispatchEvent(new Event('change', { bubbles: true }));
  stage.focus();
});

test('text fields and dialog controls keep the focus after a pointer release', async () => {
  const { hooks } = shellPage();
  const field = document.createElement('input');
  field.type = 'text';
  byId('panel').append(field);
  try {
    pointerRelease(field);
    await nextTask();
    assert.equal(document.activeElement, field);
    press('e', {}, field);
    assert.equal(hooks.currentTool(), 'brush', 'the letter was typed, not a shortcut');
    hooks.actions.resize();
    const lock = byId('resize-lock');
    pointerRelease(lock);
    await nextTask();
    assert.equal(document.activeElement, lock, 'the modal dialog keeps its focus');
    byId('resize-dialog').close();
    hooks.actions.new();
    const background = byId('new-bg');
    pointerChoice(background, 'none');
    await nextTask();
    await nextTask();
    assert.equal(document.activeElement, background, "a dialog's drop-down keeps its focus");
  } finally {
    byId('new-bg').value = 'white';
    byId('new-dialog').close();
    byId('resize-dialog').close();
    field.remove();
  }
});
