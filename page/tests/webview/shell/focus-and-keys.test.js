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
  } finally {
    byId('resize-dialog').close();
    field.remove();
  }
});
