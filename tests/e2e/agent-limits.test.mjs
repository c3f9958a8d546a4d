// An agent's call never waits for a person or beyond its limit without saying so: a page held by
// a script that never yields answers at once that it is not responding (and the person is told),
// a command whose time runs out stops or says it may go on, and a paste asks nobody.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { call, parsed, stdioSession } from './lib/mcp.mjs';
import { findWindows, screenshot, x } from './lib/host.mjs';
import { until } from './lib/dialogs.mjs';
import { pageGate } from './lib/gate.mjs';

const NOT_RESPONDING = /^The page (is not responding, so get_pixel was not sent|stopped responding before get_pixel answered)/;
const CANCEL_CANNOT = /^The cancel could not end the running script: the page is not responding/;
const RELOADED = 'The page was reloaded to end a script that kept it from responding; unsaved changes were lost';

// The program's own not-responding limit: a shorter one would count a loaded machine's slow
// frame as a stuck page.
const UNRESPONSIVE = 'unresponsive_ms=15000';

async function reply(client, name, args = {}) {
  const started = Date.now();
  const r = await client.callTool({ name, arguments: args }, undefined, { timeout: 240000 });
  return { error: r.isError === true, text: r.content[0].text, ms: Date.now() - started };
}

async function served(client) {
  return until('get_state answers again', async () => {
    const r = await reply(client, 'get_state');
    return r.error ? null : JSON.parse(r.text);
  });
}

// The notice that stays until the person dismisses it; empty while none is shown.
const noticeText = async (client) =>
  parsed(await call(client, 'run_js', {
    code: "return document.getElementById('page-notice').hidden ? '' : document.getElementById('page-notice-text').textContent",
  })).result;

test('an endless run_js: page calls answer at once that the page is not responding, a cancel says it cannot end it, the person is told, and cancel with reload ends it', async () => {
  const s = await stdioSession({ OSSELPAINT_TEST_LIMITS: UNRESPONSIVE });
  const gate = await pageGate();
  try {
    const { client, env } = s;
    await call(client, 'draw_line', { points: [[10, 10], [200, 200]], color: '#ff0000', size: 8 });
    const [main] = await findWindows(env);
    // Sent once the script runs, the call meets the stuck page before it is sent or while it waits.
    const stuck = reply(client, 'run_js', { code: `${gate.tells} for(;;){}` });
    await gate.reached;
    // Both limits (180 s for the reply, 60 s for the page) are beyond these bounds, which leave
    // a loaded machine room past the not-responding check.
    const first = await reply(client, 'get_pixel', { x: 1, y: 1 });
    assert.ok(first.error);
    assert.match(first.text, NOT_RESPONDING);
    assert.ok(first.ms < 50000, `answered after ${first.ms} ms`);
    const later = await reply(client, 'get_pixel', { x: 1, y: 1 });
    assert.match(later.text, /^The page is not responding, so get_pixel was not sent/);
    assert.ok(later.ms < 50000, `answered after ${later.ms} ms`);
    const cancel = await reply(client, 'run_js', { cancel: true });
    assert.ok(cancel.error);
    assert.match(cancel.text, CANCEL_CANNOT);
    // Host tools still answer.
    assert.equal((await reply(client, 'guide')).error, false);

    // The person sees a message beside the frozen window.
    const windows = await until('the message beside the window', async () => {
      const w = await findWindows(env);
      return w.length === 2 ? w : null;
    });
    const message = windows.find((w) => w !== main);
    await screenshot(env, 'root', 'page-not-responding.png');
    assert.match(await x('xdotool', ['getwindowname', message], env), /Ossel Paint/);

    // The agent's explicit choice: the page is reloaded, the script ends, the document is new.
    const reload = await reply(client, 'run_js', { cancel: true, reload: true });
    assert.equal(reload.error, false, reload.text);
    assert.deepEqual(JSON.parse(reload.text), { cancelled: true, reloaded: true });
    assert.equal((await stuck).text, RELOADED, 'the script\'s own call waited for it, up to the reload');
    const state = await served(client);
    assert.equal(state.state.last_edit, null, 'a fresh page');
    assert.equal(await noticeText(client), RELOADED);
    assert.equal((await findWindows(env)).length, 1, 'the message is gone');
    assert.match(s.stderr(), /the page is not responding/);
  } finally {
    await s.close().finally(() => gate.close());
  }
});

test('the person waits for a page that is busy until it answers again, or reloads one stuck for good from the message', async () => {
  const s = await stdioSession({ OSSELPAINT_TEST_LIMITS: UNRESPONSIVE });
  const gate = await pageGate();
  try {
    const { client, env } = s;
    await call(client, 'draw_line', { points: [[10, 10], [200, 200]], color: '#ff0000', size: 8 });
    const [main] = await findWindows(env);
    const busy = reply(client, 'run_js', { code: `${gate.holds} return 'done';` });
    const shown = await until('the message', async () => {
      const w = await findWindows(env);
      return w.length === 2 ? w.find((id) => id !== main) : null;
    });
    await screenshot(env, 'root', 'page-busy-message.png');
    // Wait: the message goes, and the page is left to finish.
    await x('xdotool', ['windowfocus', '--sync', shown], env);
    await x('xdotool', ['key', 'alt+w'], env);
    await until('the message closed', async () => ((await findWindows(env)).length === 1 ? true : null));
    assert.match((await reply(client, 'get_pixel', { x: 1, y: 1 })).text, NOT_RESPONDING);
    gate.release();
    assert.equal(JSON.parse((await busy).text).result, 'done', 'the busy script got its own answer once done');
    const state = await served(client);
    assert.notEqual(state.state.last_edit, null, 'nothing was lost');
    assert.equal(parsed(await call(client, 'run_js', { code: 'return 2' })).result, 2);

    // Stuck for good: the person reloads the page from the message.
    reply(client, 'run_js', { code: 'for(;;){}' });
    const again = await until('the message again', async () => {
      const w = await findWindows(env);
      return w.length === 2 ? w.find((id) => id !== main) : null;
    });
    await x('xdotool', ['windowfocus', '--sync', again], env);
    await x('xdotool', ['key', 'alt+r'], env);
    const fresh = await served(client);
    assert.equal(fresh.state.last_edit, null, 'the reload started a fresh page');
    assert.equal(await noticeText(client), RELOADED);
    assert.equal((await findWindows(env)).length, 1);
  } finally {
    await gate.close();
    await s.close();
  }
});

// The host's word, on standard error, that it held its question for the page's own work.
const OWN_WORK_HELD = "the page's own work holds its thread past the not-responding limit";

test("the program's own command that holds the page past the limit raises no question; a script that hangs after it still does", async () => {
  const s = await stdioSession({ OSSELPAINT_TEST_LIMITS: UNRESPONSIVE });
  const gate = await pageGate();
  const after = await pageGate();
  try {
    const { client, env } = s;
    await call(client, 'draw_line', { points: [[10, 10], [200, 200]], color: '#ff0000', size: 8 });
    await call(client, 'layer', { action: 'add' });
    // A merge whose read of the lower layer takes as long as the test wants (as a merge of large
    // layers does on a loaded machine): the thread is held inside the program's own work.
    await call(client, 'run_js', {
      code: `const c = app.compositor; const read = c.readPixels;
        c.readPixels = function (...args) { c.readPixels = read; ${gate.holds} return read.apply(this, args); };`,
    });
    const merge = reply(client, 'layer', { action: 'merge_down' });
    // A failure below is the test's to report, not the closed connection's.
    merge.catch(() => {});
    await gate.reached;
    await until('the host to hold its question for the merge', async () => s.stderr().includes(OWN_WORK_HELD), 120000);
    assert.equal((await findWindows(env)).length, 1, 'no question beside the window');
    await screenshot(env, 'root', 'own-work-no-question.png');
    gate.release();
    const merged = await merge;
    assert.equal(merged.error, false, merged.text);
    assert.doesNotMatch(s.stderr(), /the page is not responding/);

    // The work has ended: a script that never yields is caught at the usual limit.
    const stuck = reply(client, 'run_js', { code: `${after.tells} for(;;){}` });
    await after.reached;
    await until('the message beside the window', async () => ((await findWindows(env)).length === 2 ? true : null), 120000);
    assert.match(s.stderr(), /the page is not responding/);
    const reload = await reply(client, 'run_js', { cancel: true, reload: true });
    assert.equal(reload.error, false, reload.text);
    assert.equal((await stuck).text, RELOADED);
  } finally {
    await s.close().finally(() => Promise.all([gate.close(), after.close()]));
  }
});

test('a call that waited past its time in the queue never runs, even once the page is free again', async () => {
  // A 10 s reply limit: the page stops commands 2 s before the host gives up.
  const s = await stdioSession({ OSSELPAINT_TEST_LIMITS: 'reply_ms=10000,unresponsive_ms=600000' });
  const gate = await pageGate();
  try {
    const { client } = s;
    await served(client);
    // A script holds the queue until the host has given up on the stroke sent behind it: held by
    // the gate, not for a guessed time, so the stroke's time has run out whatever the load.
    const hold = reply(client, 'run_js', { code: `${gate.holds} return 1` });
    await gate.reached;
    const late = await reply(client, 'draw_line', { points: [[0, 100], [1023, 100]], color: '#0000ff', size: 20 });
    assert.ok(late.error);
    assert.match(late.text, /^Timed out after 10s waiting for draw_line: the page gave no answer, so draw_line may still run/);
    gate.release();
    await hold;
    // Asked until the page answers within its own limit; get_pixel draws nothing.
    const line = await until('get_pixel answers', async () => {
      const r = await reply(client, 'get_pixel', { x: 500, y: 100 });
      return r.error ? null : JSON.parse(r.text);
    });
    assert.equal(line.hex, '#ffffff', 'the late line was never drawn');
  } finally {
    await s.close().finally(() => gate.close());
  }
});

test('a stroke whose time runs out stops between points and says what it did', async () => {
  // The program's own limits: the page's clock moved on an hour runs out any of them.
  const s = await stdioSession();
  try {
    const { client } = s;
    // A stroke far too long for its time: it ends where it got to and says so. However fast the
    // machine draws, its time runs out after its 100th segment: the page's clock is moved on an
    // hour there, and back when the stroke ends (before the next call is given its time).
    await call(client, 'run_js', {
      code: `const engine = app.brushEngine;
        const { strokeSegment, endStroke } = engine;
        const realNow = Date.now;
        let drawn = 0;
        let skew = 0;
        engine.strokeSegment = function (...args) {
          if (++drawn === 100) skew = 3600000;
          return strokeSegment.apply(this, args);
        };
        engine.endStroke = function (...args) {
          Object.assign(engine, { strokeSegment, endStroke });
          Date.now = realNow;
          window.__segmentsDrawn = drawn;
          return endStroke.apply(this, args);
        };
        Date.now = () => realNow.call(Date) + skew;
        return true;`,
    });
    const points = Array.from({ length: 5000 }, (_, i) => [(i * 37) % 1024, i % 2 ? 703 : 0]);
    const stroke = await reply(client, 'draw_stroke', { points, size: 250, color: '#ff0000' });
    const drawn = parsed(await call(client, 'run_js', { code: 'return window.__segmentsDrawn' })).result;
    assert.ok(drawn >= 100 && drawn < 5000, `${drawn} segments drawn`);
    assert.ok(stroke.error, stroke.text);
    assert.match(stroke.text,
      /^draw_stroke was stopped after [\d.]+ s, when its time ran out: \d+ of 5000 points were used, and what they did stays in the document \(history undo takes it back\)$/);
    const state = parsed(await call(client, 'get_state'));
    assert.equal(state.history.entries.at(-1), 'Brush stroke');
    const undone = parsed(await call(client, 'history', { action: 'undo' }));
    assert.equal(undone.changed, true);
  } finally {
    await s.close();
  }
});

test('a paste over MCP larger than a blank canvas asks nobody and answers at once with what it did', async () => {
  const s = await stdioSession();
  try {
    const { client, env } = s;
    await call(client, 'new_document', { width: 400, height: 300 });
    await call(client, 'draw_shape', { shape: 'rect', x: 0, y: 0, width: 400, height: 300, color: '#00ff00' });
    await call(client, 'select', { mode: 'rect', x: 0, y: 0, width: 400, height: 300 });
    await call(client, 'clipboard', { action: 'copy' });
    await call(client, 'new_document', { width: 200, height: 100 });
    const pasted = await reply(client, 'clipboard', { action: 'paste' });
    assert.equal(pasted.error, false, pasted.text);
    assert.deepEqual(JSON.parse(pasted.text).pasted, true);
    const value = JSON.parse(pasted.text);
    assert.deepEqual([value.enlarged, value.cropped, value.canvas], [true, false, { width: 400, height: 300 }]);
    assert.equal((await findWindows(env)).length, 1, 'no question beside the window');
    const open = parsed(await call(client, 'run_js', { code: "return document.getElementById('paste-size-dialog').open" }));
    assert.equal(open.result, false, 'no question in the page');
    await call(client, 'new_document', { width: 200, height: 100 });
    const cropped = JSON.parse((await reply(client, 'clipboard', { action: 'paste', enlarge: false })).text);
    assert.deepEqual([cropped.pasted, cropped.enlarged, cropped.cropped, cropped.canvas], [true, false, true, { width: 200, height: 100 }]);
  } finally {
    await s.close();
  }
});
