// A person's unsaved work in the real window: Ctrl+N and the window's close button ask first;
// Cancel keeps everything, Discard lets it go; a page that cannot answer never keeps the window.
// The person acts with xdotool; an agent over MCP only looks (run_js).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { closeWindow, findWindows, geometry, screenshot, sleep, STARTS_MS, waitForWindows, webProcesses, x } from './lib/host.mjs';
import { call, httpSession, parsed } from './lib/mcp.mjs';
import { answerDialog } from './lib/dialogs.mjs';
import { pageGate } from './lib/gate.mjs';
import { decodeImageFile } from './lib/png.mjs';

const LOOK = `return {
  entries: app.history.timeline().entries,
  asked: document.getElementById('unsaved-dialog').open,
  title: document.getElementById('unsaved-title').textContent,
  sizeDialog: document.getElementById('new-dialog').open,
  layers: app.layers.length,
};`;

const look = async (s) => parsed(await call(s.client, 'run_js', { code: LOOK })).result;

async function until(what, check, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) assert.fail(what);
    await sleep(200);
  }
}

const key = (env, id, name) => x('xdotool', ['key', '--window', id, name], env);

// A brush stroke across the middle of the canvas, as a person drags it.
async function stroke(env, id, y) {
  await x('xdotool', ['mousemove', '--window', id, '450', String(y), 'mousedown', '1'], env);
  for (const px of [500, 560, 620, 680]) await x('xdotool', ['mousemove', '--window', id, String(px), String(y + 10)], env);
  await x('xdotool', ['mouseup', '1'], env);
}

// Strokes until the history grows (the page may still be starting, and drop the first one);
// another stroke only when a whole wait saw none recorded, a wait long enough that a stroke a
// busy machine only delayed is not drawn twice. The entries then: a stroke that came through
// late is kept, and checks compare with what was recorded, not with a count.
async function strokeUntilRecorded(s, env, id, y, what) {
  const before = (await look(s)).entries.length;
  for (let attempt = 0; ; attempt++) {
    await stroke(env, id, y);
    const now = await until(`${what} never reached the history`, async () => {
      const entries = (await look(s)).entries;
      return entries.length > before && entries;
    }, 60000).catch((err) => {
      if (attempt >= 3) throw err;
      return null;
    });
    if (now) return now;
  }
}

// The answer that closes the window: the key goes through XTest to the focused window, because
// the release of a key sent to the window itself would find it gone (BadWindow).
async function closingKey(env, id, name) {
  await x('xdotool', ['windowfocus', '--sync', id], env);
  await x('xdotool', ['key', name], env);
}

async function exists(env, id) {
  try {
    await x('xwininfo', ['-id', id], env);
    return true;
  } catch {
    return false;
  }
}

test('Ctrl+N and closing the window ask before unsaved work goes; Cancel keeps it, Discard lets it go', async () => {
  const s = await httpSession();
  const { env, app } = s;
  try {
    const [id] = await waitForWindows(env, 1, STARTS_MS, '^Untitled — Ossel Paint$');
    await x('xdotool', ['windowfocus', '--sync', id], env);
    const painted = await strokeUntilRecorded(s, env, id, 400, 'the stroke');

    await key(env, id, 'ctrl+n');
    let seen = await until('Ctrl+N did not ask', async () => (await look(s)).asked && look(s));
    assert.equal(seen.title, 'Discard unsaved changes?');
    assert.equal(seen.sizeDialog, false, 'asked before the size dialog');
    await sleep(500);
    const shot = await screenshot(env, id, 'unsaved-question.png');
    await key(env, id, 'alt+c');
    seen = await until('Cancel did not close the question', async () => !(await look(s)).asked && look(s));
    assert.deepEqual(seen.entries, painted, 'Cancel keeps the stroke');
    assert.equal(seen.sizeDialog, false, `Cancel leaves everything as it was (see ${shot})`);

    await key(env, id, 'ctrl+n');
    await until('Ctrl+N did not ask again', async () => (await look(s)).asked);
    await key(env, id, 'alt+d');
    await until('Discard did not go on to the size dialog', async () => (await look(s)).sizeDialog);
    await key(env, id, 'alt+r');
    seen = await until('Create did not make a new document', async () => {
      const now = await look(s);
      return !now.sizeDialog && now.entries.length === 0 && now;
    });
    assert.equal(seen.layers, 1);

    // Closing with unsaved changes asks, and Cancel keeps the window open past the host's wait.
    const second = await strokeUntilRecorded(s, env, id, 500, 'the second stroke');
    await closeWindow(env, id);
    await until('closing did not ask', async () => (await look(s)).asked);
    await sleep(500);
    await screenshot(env, id, 'unsaved-close-question.png');
    await key(env, id, 'alt+c');
    await until('Cancel did not close the question', async () => !(await look(s)).asked);
    // The host took the page's answer and has no wait left: while one runs, a close asks nothing,
    // and at its end the host would ask the person itself. A close now asks the page again.
    await closeWindow(env, id);
    await until('closing again did not ask the page', async () => (await look(s)).asked);
    assert.deepEqual(await findWindows(env), [id], 'the host asks nothing of its own');
    await key(env, id, 'alt+c');
    await until('Cancel did not close the question again', async () => !(await look(s)).asked);
    assert.ok(await exists(env, id), 'the window stays open');
    assert.equal(app.child.exitCode, null, `still running (stderr: ${app.out.stderr})`);
    assert.deepEqual((await look(s)).entries, second, 'the stroke stays');

    await closeWindow(env, id);
    await until('closing did not ask again', async () => (await look(s)).asked);
    await closingKey(env, id, 'alt+d');
    const { code } = await app.wait(60000);
    assert.equal(code, 0);
  } finally {
    await s.close();
  }
});

// The saved state is the file's pixels and layers: a history entry taken out by a deleted layer
// must not make an earlier state pass for it.
test('after a layer deletion took an entry out, undoing past the saved state asks again', async () => {
  const s = await httpSession({ GTK_USE_PORTAL: '0' });
  const { env, client } = s;
  try {
    const [id] = await waitForWindows(env, 1, STARTS_MS, '^Untitled — Ossel Paint$');
    await until('the page never answered', async () => (await look(s)).layers === 1);
    await call(client, 'new_document', { width: 100, height: 80 });
    const stroke = (y, color) => call(client, 'draw_stroke', { points: [[10, y], [90, y]], color, size: 10, hardness: 100 });
    const pixel = async (y) => parsed(await call(client, 'get_pixel', { x: 50, y })).hex;
    await stroke(10, '#ff0000');
    await stroke(30, '#0000ff');
    const file = join(env.HOME, 'two-strokes.png');
    await answerDialog(env, id, ['ctrl+shift+s'], 'Save As', file);
    await until('the Save As to finish', async () => existsSync(file) &&
      parsed(await call(client, 'run_js', { code: 'return document.title;' })).result.startsWith('two-strokes.png'));
    const saved = decodeImageFile(file);
    const savedAt = (y) => Array.from(saved.rgba.subarray((y * 100 + 50) * 4, (y * 100 + 50) * 4 + 3));

    await call(client, 'layer', { action: 'add' });
    await stroke(50, '#00ff00');
    await call(client, 'layer', { action: 'select', index: 0 });
    await stroke(70, '#000000');
    await call(client, 'layer', { action: 'delete', index: 1 });
    await call(client, 'history', { action: 'undo' });
    // Now the document is the file: both strokes, one layer. Ctrl+N has nothing to ask.
    assert.deepEqual([await pixel(10), await pixel(30), await pixel(70)], ['#ff0000', '#0000ff', '#ffffff']);
    assert.deepEqual([savedAt(10), savedAt(30), savedAt(70)], [[255, 0, 0], [0, 0, 255], [255, 255, 255]]);
    await x('xdotool', ['windowfocus', '--sync', id], env);
    await key(env, id, 'ctrl+n');
    let seen = await until('Ctrl+N did not go to the size dialog', async () => (await look(s)).sizeDialog && look(s));
    assert.equal(seen.asked, false, 'the document is the file: nothing to ask');
    await key(env, id, 'Escape');
    await until('the size dialog did not close', async () => !(await look(s)).sizeDialog);

    // One more undo takes the blue stroke the file holds: that is unsaved work.
    await call(client, 'history', { action: 'undo' });
    assert.equal(await pixel(30), '#ffffff');
    await key(env, id, 'ctrl+n');
    seen = await until('Ctrl+N did not ask', async () => (await look(s)).asked && look(s));
    assert.equal(seen.sizeDialog, false);
    assert.equal(seen.title, 'Save changes to two-strokes.png?');
    await sleep(500);
    await screenshot(env, id, 'unsaved-after-delete.png');
    await key(env, id, 'alt+c');
    await until('Cancel did not close the question', async () => !(await look(s)).asked);
  } finally {
    await s.close();
  }
});

// The window with its page held busy by a script (with unsaved work when asked), then the
// window's close: the ids of the window and of the host's question, once it shows.
async function closeWhileBusy(s, gate, unsaved) {
  const { env } = s;
  const [id] = await waitForWindows(env, 1, STARTS_MS, '^Untitled — Ossel Paint$');
  await until('the page never answered', async () => (await look(s)).layers === 1);
  await call(s.client, 'run_js', {
    code: `${unsaved ? "app.history.push(app.activeLayer(), 'Brush');" : ''}
      setTimeout(() => { ${gate.holds} }, 0);
      return true;`,
  });
  await gate.reached;
  const asked = Date.now();
  await closeWindow(env, id);
  // The host waits for the page first, then puts the close to the person.
  const question = await until('the close question', async () => {
    const ids = await findWindows(env);
    return ids.length === 2 && ids.find((w) => w !== id);
  });
  return { id, question, waited: Date.now() - asked };
}

test('a page that does not answer cannot keep the window open: the person is told what a close loses, and decides', async () => {
  const s = await httpSession();
  const { env, app } = s;
  const gate = await pageGate();
  try {
    // Unsaved work, then a page held busy (never let go) once the call has answered.
    const { question, waited } = await closeWhileBusy(s, gate, true);
    assert.ok(waited >= 4000, 'the host waited for the page first');
    assert.equal(app.child.exitCode, null, 'the window did not quit on its own');
    await screenshot(env, question, 'unsaved-close-unanswered.png');
    // "Close without saving", the right-hand button along the bottom.
    const { width, height } = await geometry(env, question);
    await x('xdotool', ['mousemove', '--window', question, String(Math.round(width * 0.75)), String(height - 12), 'click', '1'], env);
    const { code } = await app.wait(90000);
    assert.equal(code, 0);
  } finally {
    await s.close().finally(() => gate.close());
  }
});

// A page that was only slow answers the close after the person was asked: its answer settles the
// close, and the question it could not answer in time goes by itself.
for (const { unsaved, ends } of [
  { unsaved: false, ends: 'the window closes by itself' },
  { unsaved: true, ends: "the page's own question takes the place of the host's" },
]) {
  test(`a close the page answers late: ${ends}`, async () => {
    const s = await httpSession();
    const { env, app } = s;
    const gate = await pageGate();
    try {
      // Busy past the host's wait for an answer, until the person has been asked; then free.
      const { id } = await closeWhileBusy(s, gate, unsaved);
      gate.release();
      if (!unsaved) {
        const { code } = await app.wait(90000);
        assert.equal(code, 0);
        return;
      }
      await until("the page's question did not show", async () => (await look(s)).asked);
      assert.deepEqual(await findWindows(env), [id], "the host's question went");
      assert.equal(app.child.exitCode, null);
    } finally {
      await s.close().finally(() => gate.close());
    }
  });
}

// A page loaded again after its web process died has two entries in its history, where the web
// view no longer lets a script close the window: Discard must close it all the same.
test('after the page was reloaded from a crash, Discard still closes the window', async () => {
  const s = await httpSession();
  const { env, app } = s;
  try {
    const [id] = await waitForWindows(env, 1, STARTS_MS, '^Untitled — Ossel Paint$');
    await until('the page never answered', async () => (await look(s)).layers === 1);
    const [web] = webProcesses(app.child.pid);
    assert.ok(web, 'the program runs a web process');
    process.kill(web, 'SIGKILL');
    await until('the page did not come back', async () => {
      try {
        return !webProcesses(app.child.pid).includes(web) && (await look(s)).layers === 1;
      } catch {
        return false;
      }
    });
    await x('xdotool', ['windowfocus', '--sync', id], env);
    await strokeUntilRecorded(s, env, id, 400, 'the stroke');
    await closeWindow(env, id);
    await until('closing did not ask', async () => (await look(s)).asked);
    await closingKey(env, id, 'alt+d');
    const { code } = await app.wait(60000);
    assert.equal(code, 0);
  } finally {
    await s.close();
  }
});
