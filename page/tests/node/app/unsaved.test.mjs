import { test } from 'node:test';
import assert from 'node:assert/strict';
import { History } from '../../../src/engine/history.js';
import { Layer } from '../../../src/engine/layer.js';
import { FakeCompositor } from '../engine/fake-compositor.mjs';
import { documentMark, hasUnsavedChanges, markDocumentClean } from '../../../src/app/unsaved.js';

function fresh() {
  const c = new FakeCompositor(4, 4);
  const app = { history: new History(c), layers: [new Layer(c, 'Background')] };
  markDocumentClean(app);
  return { c, app };
}

test('pixel edits make the document unsaved; undoing back to the saved state makes it clean', () => {
  const { app } = fresh();
  const [bg] = app.layers;
  assert.equal(hasUnsavedChanges(app), false, 'a new document');
  app.history.push(bg, 'Brush');
  assert.equal(hasUnsavedChanges(app), true);
  app.history.undo();
  assert.equal(hasUnsavedChanges(app), false, 'undone to the start');
  app.history.redo();
  app.history.push(bg, 'Fill');
  markDocumentClean(app);
  assert.equal(hasUnsavedChanges(app), false, 'saved');
  app.history.undo();
  assert.equal(hasUnsavedChanges(app), true, 'undone past the save');
  app.history.redo();
  assert.equal(hasUnsavedChanges(app), false, 'redone to the save');
  app.history.undo();
  app.history.push(bg, 'Eraser');
  assert.equal(hasUnsavedChanges(app), true, 'another edit in place of the saved one');
  app.history.undo();
  app.history.redo();
  assert.equal(hasUnsavedChanges(app), true, 'the saved state can no longer be reached');
  app.history.clear();
  markDocumentClean(app);
  assert.equal(hasUnsavedChanges(app), false, 'a new document again');
});

test('the history limits do not move the saved state', () => {
  const { app } = fresh();
  const [bg] = app.layers;
  for (let i = 0; i < 30; i++) app.history.push(bg, `E${i}`);
  markDocumentClean(app);
  app.history.push(bg, 'More');
  app.history.undo();
  assert.equal(hasUnsavedChanges(app), false);
});

// The saved state is one state of the document, not a count of edits: entries that leave the
// history (a deleted layer's, the oldest ones past the limits) never make another state pass for it.
test('the saved state stays exact when entries leave the history', () => {
  const undo = (app, n = 1) => { for (let i = 0; i < n; i++) assert.ok(app.history.undo()); };
  const redo = (app, n = 1) => { for (let i = 0; i < n; i++) assert.ok(app.history.redo()); };
  const cases = [
    ['a deleted layer takes its entry out below the top', (app, c) => {
      const [bg] = app.layers;
      app.history.push(bg, 'Stroke 1');
      app.history.push(bg, 'Stroke 2');
      markDocumentClean(app);
      const added = new Layer(c);
      app.layers.push(added);
      app.history.push(added, 'On the new layer');
      app.history.push(bg, 'Stroke 3');
      app.layers.pop();
      app.history.forgetLayer(added);
      return [[undo, false, 'the saved pixels, the saved list'], [undo, true, 'the second stroke undone'],
        [redo, false, 'back at the saved state'], [redo, true, 'the third stroke']];
    }],
    ['the limits drop the entry the save was made after', (app) => {
      const [bg] = app.layers;
      for (let i = 0; i < 3; i++) app.history.push(bg, `E${i}`);
      markDocumentClean(app);
      for (let i = 0; i < 24; i++) app.history.push(bg, `F${i}`);
      return [[(a) => undo(a, 23), true, 'one edit after the save'], [undo, false, 'the saved state at the bottom of the history'],
        [redo, true, 'one edit again']];
    }],
    ['the limits drop the edits just after the saved state', (app) => {
      const [bg] = app.layers;
      markDocumentClean(app);
      for (let i = 0; i < 25; i++) app.history.push(bg, `E${i}`);
      return [[(a) => undo(a, 24), true, 'the first edit can no longer be undone']];
    }],
    ['a deleted layer cuts the redo entries', (app, c) => {
      const [bg] = app.layers;
      app.history.push(bg, 'Stroke 1');
      markDocumentClean(app);
      const added = new Layer(c);
      app.layers.push(added);
      app.history.push(added, 'On the new layer');
      app.history.push(bg, 'Stroke 2');
      undo(app, 2);
      app.layers.pop();
      app.history.forgetLayer(added);
      return [[() => {}, false, 'nothing of the new layer is left'], [undo, true, 'the first stroke undone']];
    }],
  ];
  for (const [what, arrange] of cases) {
    const { app, c } = fresh();
    for (const [step, unsaved, when] of arrange(app, c)) {
      step(app);
      assert.equal(hasUnsavedChanges(app), unsaved, `${what}: ${when}`);
    }
  }
});

test('layer-list changes, which are no history entries, count; a save marks what it wrote', () => {
  const cases = [
    ['a new layer', (app, c) => app.layers.push(new Layer(c, 'Layer 2'))],
    ['a deleted layer', (app, c) => { app.layers.push(new Layer(c)); markDocumentClean(app); app.layers.pop(); }],
    ['a reordered list', (app, c) => { app.layers.push(new Layer(c)); markDocumentClean(app); app.layers.reverse(); }],
    ['a renamed layer', (app) => { app.layers[0].name = 'Sky'; }],
    ['a hidden layer', (app) => { app.layers[0].visible = false; }],
    ['opacity', (app) => { app.layers[0].opacity = 0.5; }],
    ['blend mode', (app) => { app.layers[0].blendMode = 3; }],
  ];
  for (const [what, change] of cases) {
    const { app, c } = fresh();
    change(app, c);
    assert.equal(hasUnsavedChanges(app), true, what);
  }
  const { app } = fresh();
  const mark = documentMark(app);
  app.layers[0].name = 'Renamed while the save ran';
  markDocumentClean(app, mark);
  assert.equal(hasUnsavedChanges(app), true, 'a change after the saved image was taken');
});
