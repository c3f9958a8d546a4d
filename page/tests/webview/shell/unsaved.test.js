import { test, assert } from '../../harness.js';
import { byId, shellPage, waitFor } from './fixture.js';
import { createUnsavedGuard } from '../../../src/shell/unsaved-dialog.js';
import { createActions } from '../../../src/shell/actions.js';
import { markDocumentClean } from '../../../src/app/unsaved.js';
import { createDocumentFiles } from '../../../src/files/session.js';

const RED = { r: 1, g: 0, b: 0, a: 1 };

function paint(app) {
  app.history.push(app.activeLayer(), 'Brush');
  app.brushEngine.fillRect(app.activeLayer(), 2, 2, 4, 4, RED);
}

async function answer(value) {
  const dialog = await waitFor(() => (byId('unsaved-dialog').open ? byId('unsaved-dialog') : null), 'the question');
  if (value === 'cancel') dialog.close(); // as Escape
  else dialog.querySelector(`button[value="${value}"]`).click();
}

test('New, Open, Open Recent and closing ask about unsaved work; Cancel keeps everything, Discard and a save let it go', async () => {
  const { app } = shellPage();
  app.newDocument(64, 48);
  const saves = [];
  let saveWorks = false;
  const saveDocument = async () => {
    saves.push(app.history.state());
    if (saveWorks) markDocumentClean(app);
    return saveWorks;
  };
  const closes = [];
  const guard = createUnsavedGuard(app, { saveDocument, win: { close: () => closes.push('close') } });
  const actions = createActions(app, { mayDiscardChanges: guard.mayDiscardChanges });
  const newDialog = byId('new-dialog');

  // Nothing to lose: the size dialog at once, and the window may close.
  assert.equal(guard.mayDiscardChanges(), true);
  actions.new();
  assert.ok(newDialog.open, 'a clean document is not asked about');
  newDialog.close();
  assert.equal(guard.requestClose(), 'close');

  paint(app);
  let done = actions.new();
  await answer('cancel');
  await done;
  assert.ok(!newDialog.open, 'Cancel shows no size dialog');
  assert.deepEqual(app.history.timeline().entries, ['Brush'], 'the stroke stays');
  assert.equal(byId('unsaved-title').textContent, 'Discard unsaved changes?');

  done = actions.new();
  await answer('discard');
  await done;
  assert.ok(newDialog.open, 'Discard goes on to the size dialog');
  newDialog.close();

  // Save that does not happen (cancelled or failed) goes no further; one that does lets go.
  app.documentSession.file = { name: 'sky.png', path: '/tmp/sky.png', format: 'png' };
  done = actions.new();
  await answer('save');
  await done;
  assert.equal(byId('unsaved-title').textContent, 'Save changes to sky.png?');
  assert.deepEqual([saves.length, newDialog.open], [1, false]);
  saveWorks = true;
  done = actions.new();
  await answer('save');
  await done;
  assert.deepEqual([saves.length, newDialog.open], [2, true]);
  newDialog.close();
  assert.equal(guard.mayDiscardChanges(), true, 'saved: nothing to ask');

  // Closing: "asking" while the question is open; the page closes the window once let go.
  saveWorks = false;
  paint(app);
  assert.equal(guard.requestClose(), 'asking');
  assert.equal(guard.requestClose(), 'asking', 'a second click while asked');
  await answer('cancel');
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(closes, [], 'Cancel keeps the window');
  assert.equal(guard.requestClose(), 'asking');
  await answer('discard');
  await waitFor(() => closes.length, 'the close');
  assert.deepEqual(closes, ['close']);
  // Open asks before the file chooser; Open Recent before the entry is read.
  app.newDocument(64, 48);
  paint(app);
  const picked = [];
  const open = createActions(app, {
    mayDiscardChanges: guard.mayDiscardChanges, openFile: async () => {}, pickImageFile: async () => picked.push('pick'),
  }).open;
  done = open();
  await answer('cancel');
  await done;
  assert.deepEqual(picked, [], 'Cancel opens no file chooser');
  done = open();
  await answer('discard');
  await done;
  assert.deepEqual(picked, ['pick']);

  const canvas = document.createElement('canvas');
  canvas.width = 5;
  canvas.height = 3;
  const blob = await new Promise((r) => canvas.toBlob(r, 'image/png'));
  const added = [];
  const files = createDocumentFiles(app, {
    host: {},
    recent: { add: async (file) => added.push(file.name), list: async () => [{ name: 'old.png', blob, time: Date.now() }] },
    mayDiscardChanges: guard.mayDiscardChanges,
  });
  await files.refreshRecentList();
  const entry = () => byId('recent-list').querySelector('button');
  entry().click();
  await answer('cancel');
  await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual([added, app.compositor.width, app.history.timeline().entries], [[], 64, ['Brush']], 'Cancel keeps the document');
  entry().click();
  await answer('discard');
  await waitFor(() => added.length, 'the recent file opening');
  assert.deepEqual([added, app.compositor.width, app.compositor.height], [['old.png'], 5, 3]);
  assert.equal(guard.mayDiscardChanges(), true, 'an opened file is clean');

  // The page comes down again: later modules find the document as the shell tests left it.
  shellPage().unmount();
});

test('one question at a time: New, Open and closing while it is open share its answer', async () => {
  const { app } = shellPage();
  app.newDocument(64, 48);
  paint(app);
  let saves = 0;
  const saveDocument = async () => {
    saves++;
    markDocumentClean(app);
    return true;
  };
  const closes = [];
  const guard = createUnsavedGuard(app, { saveDocument, win: { close: () => closes.push('close') } });
  const dialog = byId('unsaved-dialog');
  let shown = 0;
  const showModal = dialog.showModal;
  dialog.showModal = function () {
    shown++;
    return showModal.call(this);
  };
  try {
    const first = guard.mayDiscardChanges();
    const second = guard.mayDiscardChanges();
    assert.equal(guard.requestClose(), 'asking');
    assert.equal(shown, 1, 'the question is shown once');
    await answer('save');
    assert.deepEqual([await first, await second], [true, true], 'both callers have the one answer');
    await waitFor(() => closes.length, 'the close');
    assert.deepEqual([saves, shown, dialog.open], [1, 1, false], 'one save for one answer');
  } finally {
    delete dialog.showModal;
    shellPage().unmount();
  }
});
