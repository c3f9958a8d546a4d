// A person's questions about the document (the unsaved-work question, New image, Resize image,
// Canvas size, the file chooser of a save) while an agent replaces or resizes the document.
import { test, assert } from '../../harness.js';
import { createUnsavedGuard } from '../../../src/shell/unsaved-dialog.js';
import { createDocumentFiles, saveOverTakenText } from '../../../src/files/session.js';
import { automationPage, fresh, host, ok } from './fixture.js';
import { waitFor } from '../shell/fixture.js';

const byId = (id) => document.getElementById(id);
const CLOSED = (name, why) => `The ${name} dialog was closed as Cancel: ${why}`;
const REPLACED = 'the document was replaced';
// The unsaved-work question says that the work it asked about went with the document.
const REPLACED_UNSAVED = 'the document was replaced, and its unsaved changes went with it';
const RESIZED = 'the document size changed';

async function pngBytes(width, height) {
  const canvas = Object.assign(document.createElement('canvas'), { width, height });
  const blob = await new Promise((r) => canvas.toBlob(r, 'image/png'));
  return new Uint8Array(await blob.arrayBuffer());
}

// The files of the page with a host whose chooser and writes the test controls.
function documentFiles(app, host) {
  return createDocumentFiles(app, { host, recent: { add: async () => {}, list: async () => [] } });
}

test("an agent's replace or resize closes the person's question about the document as Cancel, and says so", async () => {
  const { app, hooks } = automationPage();
  const saves = [];
  const guard = createUnsavedGuard(app, { saveDocument: async () => saves.push(app.documentSession) > 0 });
  const savedOpen = hooks.openFile;
  hooks.openFile = documentFiles(app, {}).openFile;
  const image = await pngBytes(30, 20);
  let blobId = 100;
  // Each question as the person meets it; `settled` is what the person's action came to.
  const questions = [
    ['unsaved', '"Discard unsaved changes?"', async () => {
      await ok('draw_stroke', { points: [[5, 5]] });
      return { dialog: byId('unsaved-dialog'), settled: guard.mayDiscardChanges() };
    }],
    ['new', 'New image', () => ({ dialog: byId('new-dialog'), settled: hooks.actions.new() })],
    ['resize', 'Resize image', () => ({ dialog: byId('resize-dialog'), settled: hooks.actions.resize() })],
    ['canvas', 'Canvas size', () => ({ dialog: byId('canvas-dialog'), settled: hooks.actions['canvas-size']() })],
  ];
  // The agent's calls: a replacement of the same size, an opened image, and one side alone resized.
  const calls = [
    ['new_document', () => ({ width: 60, height: 40 }), REPLACED],
    ['open_image', () => {
      host.blobs.set(++blobId, image);
      return { blob_id: blobId, name: 'agent.png' };
    }, REPLACED],
    ['transform', () => ({ operation: 'resize', width: 61, height: 40 }), RESIZED],
    ['transform', () => ({ operation: 'canvas_size', width: 60, height: 41 }), RESIZED],
  ];
  try {
    for (const [what, name, ask] of questions) {
      for (const [command, args, why] of calls) {
        const label = `${what} question, ${command} ${JSON.stringify(args())}`;
        await fresh(60, 40);
        const { dialog, settled } = await ask();
        assert.ok(dialog.open, `${label}: the question is open`);
        const reply = await automationPage().call(command, args());
        assert.ok(reply.ok, `${label}: ${reply.error}`);
        const said = what === 'unsaved' && why === REPLACED ? REPLACED_UNSAVED : why;
        assert.deepEqual(reply.messages, [CLOSED(name, said)], `${label}: the reply says so`);
        assert.equal(byId('status-msg').textContent, CLOSED(name, said), `${label}: and so does the status bar`);
        assert.ok(!dialog.open, `${label}: the question is closed`);
        const outcome = await settled;
        if (what === 'unsaved') assert.equal(outcome, false, `${label}: the person's New does not go on`);
        assert.ok(!document.querySelector('dialog[open]'), `${label}: no dialog follows`);
        assert.deepEqual(saves, [], `${label}: nothing was saved`);
      }
    }

    // A question about a document that has only been edited stays open; its own work closes it
    // without a word.
    await fresh(60, 40);
    hooks.actions.resize();
    await ok('draw_stroke', { points: [[5, 5]] });
    assert.ok(byId('resize-dialog').open, 'an edit is no reason to close it');
    byId('resize-w').value = '30';
    byId('resize-h').value = '20';
    byId('resize-ok').click();
    assert.deepEqual([app.compositor.width, app.compositor.height, byId('resize-dialog').open], [30, 20, false]);
    const reply = await automationPage().call('get_state');
    assert.deepEqual(reply.messages, []);
    await ok('draw_stroke', { points: [[5, 5]] });
    assert.notEqual(byId('status-msg').textContent, CLOSED('Resize image', REPLACED));
  } finally {
    hooks.openFile = savedOpen;
  }
});

test('an answer given after the document changed but before its question closed does nothing', async () => {
  const { app } = automationPage();
  const saves = [];
  const guard = createUnsavedGuard(app, { saveDocument: async () => saves.push(app.documentSession) > 0 });
  for (const button of ['save', 'discard']) {
    await fresh(60, 40);
    await ok('draw_stroke', { points: [[5, 5]] });
    const settled = guard.mayDiscardChanges();
    // The replacement lands while the agent's call is still under way: nothing has closed the question.
    app.newDocument(60, 40);
    byId('unsaved-dialog').querySelector(`button[value="${button}"]`).click();
    assert.equal(await settled, false, `${button}: the person's New does not go on`);
    assert.deepEqual(saves, [], `${button}: the agent's document is not saved in place of the person's`);
    assert.equal(byId('status-msg').textContent, CLOSED('"Discard unsaved changes?"', REPLACED_UNSAVED));
  }
  for (const [id, ok1] of [['resize', 'resize-ok'], ['canvas', 'canvas-ok'], ['new', 'new-ok']]) {
    await fresh(60, 40);
    automationPage().hooks.actions[id === 'canvas' ? 'canvas-size' : id]();
    byId(`${id}-w`).value = '30';
    byId(`${id}-h`).value = '20';
    app.newDocument(50, 40);
    const session = app.documentSession;
    byId(ok1).click();
    assert.deepEqual([app.compositor.width, app.compositor.height, app.documentSession === session], [50, 40, true],
      `${id}: the size shown for the old document is not applied`);
    assert.ok(!byId(`${id}-dialog`).open, `${id}: the dialog is closed`);
  }
});

test("a save's file chooser closes as Cancel when an agent replaces or resizes the document, and writes nothing", async () => {
  const { app } = automationPage();
  const writes = [];
  let chosen = null;
  let closes = 0;
  // Like the host: a close answers the chooser's call as cancelled. `inTransit`: the person's
  // answer is already on its way when the close is asked for.
  let inTransit = false;
  const files = documentFiles(app, {
    choose: () => new Promise((resolve) => {
      chosen = resolve;
    }),
    closeChoosers: async () => {
      closes += 1;
      if (!inTransit) chosen(null);
    },
    write: async (path) => writes.push(path),
  });
  const target = { path: '/tmp/person.png', name: 'person.png', format: 'png' };
  const cases = [
    ['nothing changed', null, null],
    ['new_document', { width: 60, height: 40 }, REPLACED],
    ['transform', { operation: 'resize', width: 60, height: 30 }, RESIZED],
    ['new_document', { width: 60, height: 40 }, REPLACED, 'answered as it closed'],
  ];
  for (const [command, args, why, answered] of cases) {
    const label = `${command}${answered ? `, ${answered}` : ''}`;
    await fresh(60, 40);
    await ok('draw_stroke', { points: [[5, 5]] });
    writes.length = 0;
    chosen = null;
    closes = 0;
    inTransit = Boolean(answered);
    const saving = files.saveDocument({ saveAs: true });
    await waitFor(() => chosen, `${label}: the chooser to be asked for`);
    if (args) {
      const reply = await automationPage().call(command, args);
      assert.ok(reply.ok, `${label}: ${reply.error}`);
      assert.deepEqual(reply.messages, [CLOSED('Save As', why)], `${label}: the agent is told`);
    }
    // The person's answer, if the chooser is still there to give it.
    chosen(target);
    const saved = await saving;
    assert.equal(saved, !why, label);
    assert.equal(closes, why ? 1 : 0, `${label}: the host was asked to close the chooser`);
    assert.deepEqual(writes, why ? [] : [target.path], `${label}: written only for the document it was chosen for`);
    const said = !why ? 'Saved person.png' : answered ? saveOverTakenText(why) : CLOSED('Save As', why);
    assert.equal(byId('status-msg').textContent, said, label);
  }
  // Chosen for the document as it was, with no agent's call to close the chooser in between.
  await fresh(60, 40);
  writes.length = 0;
  chosen = null;
  const saving = files.saveDocument({ saveAs: true });
  await waitFor(() => chosen, 'the chooser to be asked for');
  app.newDocument(60, 40);
  chosen(target);
  assert.equal(await saving, false);
  assert.deepEqual(writes, []);
  assert.equal(byId('status-msg').textContent, saveOverTakenText(REPLACED));
});
