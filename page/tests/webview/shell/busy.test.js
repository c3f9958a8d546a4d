import { test, assert } from '../../harness.js';
import { byId, shellPage, waitFor } from './fixture.js';

const busy = () => document.body.classList.contains('busy');
const status = () => byId('status-msg').textContent;
const entries = (app) => app.history.timeline();

// Whole-document work on a large image: the cue is up before the work starts (so that it reaches
// the screen), and goes when the work is done; on a small image the same work is done at once.
test('large whole-document work from menus, panels and dialogs waits behind the busy cue', async () => {
  const { app } = shellPage();
  const click = (selector) => document.querySelector(selector).click();
  const cases = [
    ['Flip horizontal', () => click('[data-action="flip-h"]'), 'Transforming image…', (t) => t.entries.at(-1) === 'Flip horizontal'],
    ['Undo', () => click('[data-action="undo"]'), 'Undoing…', (t) => t.cursor === -1],
    ['Redo', () => byId('menubar-redo').click(), 'Redoing…', (t) => t.cursor === 0],
    ['a history row', () => byId('history-list').firstElementChild.click(), 'Going back in history…', (t) => t.cursor === -1],
    ['Invert', () => click('[data-effect="invert"]'), 'Applying effect…', (t) => t.entries.at(-1) === 'Invert colours'],
  ];
  for (const large of [true, false]) {
    const side = large ? 2048 : 64;
    app.newDocument(side, side);
    for (const [what, run, text, done] of cases) {
      const before = entries(app);
      run();
      const label = `${what} at ${side}²`;
      if (large) {
        assert.ok(busy(), `${label}: the cue is up`);
        assert.equal(status(), text, label);
        assert.deepEqual(entries(app), before, `${label}: nothing has changed yet`);
        await waitFor(() => !busy(), `${label} to end`);
      } else {
        assert.ok(!busy(), `${label}: no cue`);
      }
      assert.ok(done(entries(app)), `${label}: done (${JSON.stringify(entries(app))})`);
    }
  }
  app.newDocument(200, 100);
});

test('a size dialog on a large image closes once its work is done, and a second click starts nothing', async () => {
  const { app } = shellPage();
  app.newDocument(64, 64);
  const dialog = byId('resize-dialog');
  document.querySelector('[data-action="resize"]').click();
  const lock = byId('resize-lock');
  const locked = lock.checked;
  lock.checked = false;
  byId('resize-w').value = '2048';
  byId('resize-h').value = '2048';
  byId('resize-ok').click();
  byId('resize-ok').click();
  assert.ok(busy() && dialog.open, 'the dialog waits with the cue');
  assert.equal(status(), 'Transforming image…');
  await waitFor(() => !busy(), 'the resize to end');
  assert.ok(!dialog.open);
  assert.deepEqual([app.compositor.width, app.compositor.height], [2048, 2048]);
  assert.deepEqual(entries(app).entries, ['Resize to 2048×2048'], 'one resize');
  lock.checked = locked;

  document.querySelector('[data-action="new"]').click();
  byId('new-w').value = '2048';
  byId('new-h').value = '2048';
  byId('new-ok').click();
  assert.ok(busy() && byId('new-dialog').open);
  assert.equal(status(), 'Making the image…');
  await waitFor(() => !busy(), 'the new image');
  assert.ok(!byId('new-dialog').open);
  assert.deepEqual([app.compositor.width, app.compositor.height], [2048, 2048]);
  app.newDocument(200, 100);
});
