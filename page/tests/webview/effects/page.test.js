// The effects in the whole page: the Adjust and Effects menus, the dialog's letters, and
// automation applying effects through the same runner.
import { test, assert } from '../../harness.js';
import { installAutomation } from '../../../src/automation/dispatcher.js';
import { effectCatalogue } from '../../../src/effects/catalogue.js';
import { runEffect } from '../../../src/effects/runner.js';
import { byId, menuOf, press, shellPage } from '../shell/fixture.js';
import { slide } from './fixture.js';

const labels = (app) => app.history.timeline().entries;
const entry = (menu, name) => [...menuOf(menu).querySelectorAll('.dropdown button')].find((b) => b.textContent === name);

function pageWithColour() {
  const { app } = shellPage();
  app.newDocument(64, 48);
  app.brushEngine.fillRect(app.activeLayer(), 8, 8, 32, 24, { r: 1, g: 0, b: 0, a: 1 });
  return app;
}

const pixel = (app, x, y) => {
  const px = app.compositor.readPixels(app.activeLayer().target);
  const i = ((app.compositor.height - 1 - y) * app.compositor.width + x) * 4;
  return Array.from(px.subarray(i, i + 4));
};

test('effects page: menu entries open their dialogs; Alt+O focuses Contrast, Alt+A applies, Alt+C cancels', () => {
  const app = pageWithColour();
  const dialog = byId('effect-dialog');
  entry('Adjust', 'Brightness / Contrast…').click();
  assert.ok(dialog.open, 'the dialog opens');
  assert.equal(byId('effect-title').textContent, 'Brightness / Contrast');
  press('o', { altKey: true });
  assert.equal(document.activeElement, document.querySelector('#effect-params input[data-key="uContrast"]'), 'Alt+O focuses the Contrast slider');
  slide('uBrightness', 1);
  press('a', { altKey: true });
  assert.ok(!dialog.open, 'Alt+A applies and closes');
  assert.deepEqual(labels(app), ['Brightness / Contrast…']);
  assert.near(pixel(app, 10, 10), [255, 255, 255, 255], 1, 'brightness 1 turns red white');

  entry('Effects', 'Gaussian Blur…').click();
  assert.equal(byId('effect-title').textContent, 'Gaussian Blur');
  slide('uRadius', 30);
  app.effectsDialog.preview();
  press('c', { altKey: true });
  assert.ok(!dialog.open, 'Alt+C cancels');
  assert.equal(app.activeLayer().previewTexture, null);
  assert.deepEqual(labels(app), ['Brightness / Contrast…'], 'nothing recorded');

  app.setSelection({ x: 0, y: 0, w: 20, h: 48, mask: null, source: 'rect' });
  entry('Adjust', 'Invert colours').click();
  assert.ok(!dialog.open, 'no dialog for an effect without parameters');
  assert.deepEqual(labels(app), ['Brightness / Contrast…', 'Invert colours (selection)']);
  assert.equal(byId('status-msg').textContent, 'Effect applied inside the selection');
  assert.near(pixel(app, 10, 10), [0, 0, 0, 255], 1, 'inverted inside');
  assert.deepEqual(pixel(app, 30, 10), [255, 255, 255, 255], 'outside untouched');
  app.setSelection(null);
});

test('effects page: automation applies an effect with the runner, inside the selection', async () => {
  const { app, hooks } = shellPage();
  pageWithColour();
  const automation = installAutomation(app, hooks, { invoke: async () => null, globals: {}, ops: { effectCatalogue, runEffect } });
  app.setSelection({ x: 8, y: 8, w: 10, h: 10, mask: null, source: 'rect' });
  const reply = await automation.call('apply_effect', { effect: 'hue-saturation', params: { hue: 120 } });
  assert.ok(reply.ok, reply.error);
  app.setSelection(null);
  assert.deepEqual(labels(app), ['Hue / Saturation… (selection)']);
  assert.near(pixel(app, 10, 10), [0, 255, 0, 255], 1, 'red turned green inside');
  assert.deepEqual(pixel(app, 30, 10), [255, 0, 0, 255], 'red outside');
  assert.equal(app.activeLayer().previewTexture, null);
  assert.equal(app.effects.masks.texture, null, 'no mask left behind');
});

test('effects page: unmount', () => {
  shellPage().unmount();
});
