// An agent's save over the file the document is tied to moves the saved mark, as the person's
// own save does: the state written is what the file holds.
import { test, assert } from '../../harness.js';
import { hasUnsavedChanges, markDocumentClean } from '../../../src/app/unsaved.js';
import { automationPage, fresh, host, ok } from './fixture.js';

const FILE = { path: '/home/person/work.png', name: 'work.png', format: 'png' };
let replyId = 9000;

// save_image as the host runs it: the export naming where the write lands, the write, then the
// report of the write when the page marked the export.
async function agentSave(savePath, { writes = true, ...args } = {}) {
  const { globals } = automationPage();
  const exported = await ok('export', { format: 'png', ...args, save_path: savePath });
  if (!writes || exported.file_mark === undefined) return exported;
  const id = ++replyId;
  await globals.__osselpaintAutomation.run(id, 'file_written', { mark: exported.file_mark });
  const reply = host.calls.findLast((c) => c.command === 'automation_reply' && c.args.id === id);
  assert.ok(reply?.args.reply.ok, 'the report is answered');
  return { ...exported, marked: reply.args.reply.value.marked };
}

async function personSaved() {
  const { app } = await fresh(40, 20);
  app.documentSession.file = { ...FILE };
  await ok('draw_stroke', { points: [[5, 5]] });
  markDocumentClean(app);
  await ok('draw_stroke', { points: [[15, 5]] });
  return app;
}

test("an agent's save over the document's own file is the saved state; elsewhere it is not", async () => {
  // Over the document's file: the agent's picture is the saved one; undoing it is unsaved work.
  let app = await personSaved();
  const mine = await agentSave(FILE.path);
  assert.equal(mine.marked, true);
  assert.equal(hasUnsavedChanges(app), false, 'the document is what the file holds');
  await ok('history', { action: 'undo' });
  assert.equal(hasUnsavedChanges(app), true, 'the person\'s saved picture is no longer in the file');
  await ok('history', { action: 'redo' });
  assert.equal(hasUnsavedChanges(app), false);

  // Another file, no report, a write that failed, or a new document meanwhile: the mark stays.
  const cases = [
    ['another file', () => agentSave('/home/person/copy.png')],
    ['a write that failed', () => agentSave(FILE.path, { writes: false })],
    ['a new document before the report', async () => {
      const exported = await ok('export', { format: 'png', save_path: FILE.path });
      await ok('new_document', { width: 40, height: 20 });
      app.documentSession.file = { ...FILE };
      await ok('draw_stroke', { points: [[25, 5]] });
      await automationPage().globals.__osselpaintAutomation.run(9999, 'file_written', { mark: exported.file_mark });
      return { marked: host.calls.findLast((c) => c.args?.id === 9999).args.reply.value.marked };
    }],
  ];
  for (const [what, save] of cases) {
    app = await personSaved();
    const before = app.history.savedState;
    const result = await save();
    assert.ok(!result.marked, `${what}: not marked`);
    if (what !== 'a new document before the report') {
      assert.equal(app.history.savedState, before, `${what}: the saved mark stays`);
      assert.equal(hasUnsavedChanges(app), true, `${what}: the second stroke is still unsaved`);
    } else {
      assert.equal(hasUnsavedChanges(app), true, `${what}: the new document's stroke is unsaved`);
    }
  }

  // Less than the whole document over its file: the file holds no state the document can reach.
  const partial = [
    ['a region', { region: { x: 0, y: 0, width: 10, height: 10 } }],
    ['one layer', { layer: 0 }],
    ['a reduction', { max_size: 16 }],
    ['the checkerboard', { background: 'checker' }],
  ];
  for (const [what, args] of partial) {
    app = await personSaved();
    await ok('history', { action: 'undo' });
    assert.equal(hasUnsavedChanges(app), false, `${what}: the person's saved state to begin with`);
    assert.equal((await agentSave(FILE.path, args)).marked, true, what);
    assert.equal(hasUnsavedChanges(app), true, `${what}: the file no longer holds the document`);
    await ok('history', { action: 'redo' });
    assert.equal(hasUnsavedChanges(app), true, `${what}: nor any state of it`);
  }
  // The whole document given as a region of itself is the document.
  app = await personSaved();
  await agentSave(FILE.path, { region: { x: 0, y: 0, width: 40, height: 20 }, max_size: 40 });
  assert.equal(hasUnsavedChanges(app), false, 'a region of the whole document, unreduced');

  const plain = await ok('export', { format: 'png' });
  assert.equal(plain.file_mark, undefined, 'a picture for the agent carries no mark');
});
