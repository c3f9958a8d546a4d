// The page stays reachable: a script cannot strand the window on another document, a person who
// chose to wait on a page that does not respond is asked again (and a close says what it loses),
// a reload is there whenever an agent or the person asks for it, and a broken extension stops
// the start with its reason.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { until } from './lib/dialogs.mjs';
import { allGone, exe, findWindows, launch, privateEnv, screenshot, startDisplay, x, xClose } from './lib/host.mjs';
import { ANSWER_MS, call, parsed, stdioSession } from './lib/mcp.mjs';

const js = async (client, code) => parsed(await call(client, 'run_js', { code })).result;

// The error text of a tool call that must fail.
async function failure(client, name, args = {}) {
  const r = await client.callTool({ name, arguments: args }, undefined, { timeout: 240000 });
  assert.equal(r.isError, true, `${name} should fail: ${JSON.stringify(r.content)}`);
  return r.content[0].text;
}

const reload = async (client, args = {}) => parsed(await call(client, 'run_js', { reload: true, ...args }));

// The one window that is not the program's main window.
async function message(env, main, count = 2) {
  const found = await until(`${count} windows`, async () => {
    const ids = await findWindows(env);
    return ids.length === count && ids;
  });
  return found.find((id) => id !== main);
}

test('the main frame keeps the page: a script sending it to about:blank, a missing page of ours or a form post is stopped', async () => {
  const s = await stdioSession();
  try {
    const { client } = s;
    const drawn = parsed(await call(client, 'draw_line', { points: [[10, 10], [200, 200]], color: '#ff0000', size: 8 }));
    const entries = parsed(await call(client, 'get_state')).history.entries.length;
    const posted = `const f = document.createElement('form');
      f.method = 'post';
      f.action = '/index.html';
      document.body.append(f);
      setTimeout(() => f.submit(), 10);
      return 1`;
    const goes = (target) => `setTimeout(() => { location.href = ${JSON.stringify(target)}; }, 10); return 1`;
    const sent = (method) => `const f = document.createElement('form');
      f.method = '${method}';
      f.action = '/index.html';
      const q = document.createElement('input');
      q.name = 'q';
      q.value = '1';
      f.append(q);
      document.body.append(f);
      setTimeout(() => f.submit(), 10);
      return 1`;
    const page = 'osselpaint://localhost/index.html';
    const targets = [
      ['about:blank', goes('about:blank')],
      ['osselpaint://localhost/missing.html', goes('osselpaint://localhost/missing.html')],
      // A form sent to the page itself would show the scheme's refusal in its place.
      [page, posted],
      // A new document of the page itself would throw the picture away: only the program loads it.
      [page, 'setTimeout(() => location.reload(), 10); return 1'],
      [`${page}?x=1`, goes(`${page}?x=1`)],
      [`${page}?q=1`, sent('get')],
      [page, `const m = document.createElement('meta');
        m.httpEquiv = 'refresh';
        m.content = '0';
        document.head.append(m);
        return 1`],
    ];
    for (const [target, code] of targets) {
      const before = s.stderr().length;
      assert.equal(await js(client, code), 1);
      await until(`the load of ${target} to be stopped`, () => s.stderr().slice(before).includes(`a load of ${target} was stopped`));
      const state = parsed(await call(client, 'get_state'));
      assert.deepEqual(state.state.last_edit, drawn.state.last_edit, `${target}: the document is still there`);
      assert.equal(await js(client, 'return location.pathname'), '/index.html');
    }
    // A javascript: address would write its value over the page: the page's policy refuses it.
    assert.equal(await js(client, `const refused = new Promise((r) => document.addEventListener('securitypolicyviolation', r, { once: true }));
      setTimeout(() => { location.href = 'javascript:"<h1>x</h1>"'; }, 10);
      await refused;
      return 1`), 1);
    // A move within the page keeps it.
    assert.equal(await js(client, "location.hash = 'x'; return location.hash"), '#x');
    const state = parsed(await call(client, 'draw_line', { points: [[10, 200], [200, 10]], color: '#00ff00', size: 8 }));
    assert.equal(state.state.last_edit, 'Line');
    assert.equal(parsed(await call(client, 'get_state')).history.entries.length, entries + 1, 'the history is still there');
  } finally {
    await s.close();
  }
});

test('a main-frame load that the navigation check let through is stopped at its answer: the page keeps its document and history', async () => {
  // The test build alone lets this address past the check, so that the stop behind it is reached
  // (an empty page commits with no answer to stop; only the check can refuse it).
  const door = 'osselpaint://localhost/missing.html';
  const s = await stdioSession({ OSSELPAINT_TEST_LET_THROUGH: door });
  try {
    const { client } = s;
    // The test build's record of each main-frame load event, from an offset of standard error on.
    const loads = (from) => [...s.stderr().slice(from).matchAll(/test hook: main-frame load (\w+): (.*)/g)].map((m) => `${m[1]} ${m[2]}`);
    await until('the first load to finish', () => loads(0).includes('finished osselpaint://localhost/index.html'));
    await call(client, 'draw_line', { points: [[10, 50], [90, 50]], color: '#0000ff', size: 9, hardness: 100 });
    await call(client, 'draw_line', { points: [[10, 80], [90, 80]], color: '#ff0000', size: 9, hardness: 100 });
    const before = parsed(await call(client, 'get_state'));
    const from = s.stderr().length;
    assert.equal(await js(client, `setTimeout(() => { location.href = ${JSON.stringify(door)}; }, 10); return 1`), 1);
    // The load ends either way: stopped, or with its document in the page's place.
    await until('the load to end', () => loads(from).some((l) => l.startsWith('finished ')), ANSWER_MS);
    const log = s.stderr().slice(from);
    assert.deepEqual(loads(from).filter((l) => !l.startsWith('started ')), ['finished osselpaint://localhost/index.html'], `nothing took the page's place: ${log}`);
    assert.match(log, /the window keeps its page: a load of osselpaint:\/\/localhost\/missing\.html was stopped/);
    assert.doesNotMatch(log, /could not be loaded|was replaced by/);
    const after = parsed(await call(client, 'get_state'));
    assert.deepEqual(after.history, before.history, 'the history is still there');
    assert.equal(after.state.last_edit, 'Line');
    assert.equal(parsed(await call(client, 'get_pixel', { x: 50, y: 50 })).hex.toLowerCase(), '#0000ff', 'the drawing is still there');
    assert.equal(await js(client, 'return location.href'), 'osselpaint://localhost/index.html');
  } finally {
    await s.close();
  }
});

test('a document a script writes over the page counts as the page gone: agents are told at once, the person gets the message and its Reload works', async () => {
  const s = await stdioSession();
  try {
    const { client, env } = s;
    await call(client, 'draw_line', { points: [[10, 10], [200, 200]], color: '#ff0000', size: 8 });
    const [main] = await findWindows(env);
    const gone = /^The window no longer shows Ossel Paint's page: a document that a script wrote took its place, and the document went with it \(unsaved changes were lost\)/;
    // The script's own call hears it first.
    const code = "document.open(); document.write('<h1>written</h1>'); document.close(); return 1";
    assert.match(await failure(client, 'run_js', { code }), gone);
    for (const name of ['get_state', 'draw_line']) {
      const args = name === 'draw_line' ? { points: [[1, 1], [9, 9]], color: '#000000' } : {};
      assert.match(await failure(client, name, args), gone);
    }
    const stopped = await message(env, main);
    await screenshot(env, stopped, 'page-written-over.png');
    assert.match(s.stderr(), /Ossel Paint's page was replaced by a document that a script wrote, and the picture went with it/);
    await x('xdotool', ['windowfocus', '--sync', stopped], env);
    await x('xdotool', ['key', 'alt+r'], env);
    await until('the page to answer again', async () => {
      const r = await client.callTool({ name: 'get_state', arguments: {} }, undefined, { timeout: 240000 });
      return !r.isError && parsed(r);
    }, 240000);
    assert.equal((await findWindows(env)).length, 1, 'the message went with its Reload');
    await call(client, 'draw_line', { points: [[10, 50], [90, 50]], color: '#0000ff', size: 9, hardness: 100 });
    assert.equal(parsed(await call(client, 'get_pixel', { x: 50, y: 50 })).hex.toLowerCase(), '#0000ff');
  } finally {
    await s.close();
  }
});

test('after Wait the person is asked again while the page stays silent, agents hear the same, and a close says what it loses, even past an agent\'s reload', async () => {
  // The program's own not-responding limit: a shorter one would count a loaded machine's slow
  // frame as a stuck page.
  const s = await stdioSession({ OSSELPAINT_TEST_LIMITS: 'unresponsive_ms=15000' });
  try {
    const { client, env } = s;
    await call(client, 'get_state');
    const [main] = await findWindows(env);
    // Its answer comes only with the reload that ends it.
    client.callTool({ name: 'run_js', arguments: { code: 'for(;;){}' } }, undefined, { timeout: 240000 }).catch(() => {});
    const asked = await message(env, main);
    assert.match(await failure(client, 'get_state'), /the person was asked the same in the window$/);

    await x('xdotool', ['windowfocus', '--sync', asked], env);
    await x('xdotool', ['key', 'alt+w'], env);
    await until('Wait to close the question', async () => (await findWindows(env)).length === 1);
    assert.match(await failure(client, 'get_state'), /the person chose to wait, and is asked again while it goes on$/);
    // The page stays silent: the question comes back by itself.
    const again = await message(env, main);
    assert.match(await failure(client, 'get_state'), /the person was asked the same in the window$/);
    await x('xdotool', ['windowfocus', '--sync', again], env);
    await x('xdotool', ['key', 'alt+w'], env);
    await until('Wait to close the question', async () => (await findWindows(env)).length === 1);

    // Closing the window does not quit on the spot: the person is told what a close loses.
    await x(xClose, [main], env);
    const closing = await message(env, main);
    await screenshot(env, closing, 'not-responding-close-question.png');
    assert.equal(s.transport.pid !== undefined && (await findWindows(env)).includes(main), true, 'the window stays');
    // An agent's reload meanwhile is answered, and the close still waits for the person.
    assert.deepEqual(await reload(client, { cancel: true }), { cancelled: true, reloaded: true });
    assert.deepEqual((await findWindows(env)).sort(), [main, closing].sort(), 'the window and the question stay');
    await x('xdotool', ['windowfocus', '--sync', closing], env);
    await x('xdotool', ['key', 'alt+c'], env);
    await allGone([s.transport.pid], 60000);
  } finally {
    await s.close();
  }
});

test('a page that holds its thread for several checks while it sends the host commands is not counted as not responding', async () => {
  // A short check, so that the page's busy spell spans several; the page sends a command a tenth
  // of a check apart.
  const s = await stdioSession({ OSSELPAINT_TEST_LIMITS: 'unresponsive_ms=5000' });
  try {
    const { client, env } = s;
    await call(client, 'get_state');
    const quietFrom = s.stderr().length;
    // Each opening of the agent dialog asks the host for its facts: a command message, sent at
    // once, while the loop keeps the page from running the host's checks.
    const sent = await js(client, `const end = Date.now() + 20000;
      let next = 0;
      let sent = 0;
      while (Date.now() < end) {
        if (Date.now() < next) continue;
        hooks.actions['agent-connect']();
        sent += 1;
        next = Date.now() + 500;
      }
      document.getElementById('agent-dialog').close();
      return sent;`);
    assert.ok(sent >= 20, `${sent} commands sent`);
    assert.doesNotMatch(s.stderr().slice(quietFrom), /the page is not responding/);
    assert.equal((await findWindows(env)).length, 1, 'no message beside the window');
  } finally {
    await s.close();
  }
});

test('run_js reload reloads a page that answers, after a lost GPU context too, and the page paints again', async () => {
  const s = await stdioSession();
  try {
    const { client } = s;
    await js(client, `const lc = app.compositor.renderer.getContext().getExtension('WEBGL_lose_context');
      const lost = new Promise((r) => document.getElementById('gl-canvas').addEventListener('webglcontextlost', r, { once: true }));
      lc.loseContext();
      await lost;`);
    assert.match(await failure(client, 'draw_line', { points: [[10, 10], [90, 90]], color: '#00ff00', size: 9 }), /GPU context lost/);
    // The person's message offers the reload.
    assert.equal(await js(client, "return document.getElementById('context-lost-reload')?.textContent"), 'Reload the page');

    assert.deepEqual(await reload(client, { cancel: true }), { cancelled: false, reloaded: true });
    const page = await js(client, "return { lost: app.contextLost ?? false, msg: document.getElementById('page-notice').hidden ? '' : document.getElementById('page-notice-text').textContent, search: location.search }");
    assert.deepEqual(page, { lost: false, msg: 'An agent reloaded the page; unsaved changes were lost', search: '' });
    await call(client, 'draw_line', { points: [[10, 50], [90, 50]], color: '#00ff00', size: 9, hardness: 100 });
    const px = parsed(await call(client, 'get_pixel', { x: 50, y: 50 }));
    assert.equal(px.hex.toLowerCase(), '#00ff00', JSON.stringify(px));

    // The person's own Reload in the lost-context message works the same.
    await js(client, `const lc = app.compositor.renderer.getContext().getExtension('WEBGL_lose_context');
      const lost = new Promise((r) => document.getElementById('gl-canvas').addEventListener('webglcontextlost', r, { once: true }));
      lc.loseContext();
      await lost;
      setTimeout(() => document.getElementById('context-lost-reload').click(), 0);`);
    // A call may still reach the old page, or meet the reload and fail with it: only the new
    // page's answer counts.
    await until('the reloaded page to answer', async () => {
      const r = await client.callTool({ name: 'run_js', arguments: { code: 'return !app.contextLost' } }, undefined, { timeout: 240000 });
      return !r.isError && parsed(r).result === true;
    }, 240000);
    await call(client, 'draw_line', { points: [[10, 60], [90, 60]], color: '#0000ff', size: 9, hardness: 100 });
    assert.equal(parsed(await call(client, 'get_pixel', { x: 50, y: 60 })).hex.toLowerCase(), '#0000ff');
  } finally {
    await s.close();
  }
});

test('an extension file that cannot be loaded stops the start with its name and the reason', async () => {
  const screen = await startDisplay();
  const { env, root, cleanup } = privateEnv(screen.display);
  let app;
  try {
    const bin = join(root, 'bin');
    mkdirSync(join(bin, 'web-extensions'), { recursive: true });
    copyFileSync(exe, join(bin, 'osselpaint'));
    const broken = join(bin, 'web-extensions', 'libosselpaint-core-channel.so');
    writeFileSync(broken, 'x'.repeat(4096));
    app = launch(['--new-window'], env, { program: join(bin, 'osselpaint') });
    const { code } = await app.wait(60000);
    assert.equal(code, 101, app.out.stderr);
    assert.match(app.out.stderr, new RegExp(`the web extension ${broken.replace(/[.]/g, '\\.')} cannot be loaded: .*invalid ELF header`));
  } finally {
    app?.kill();
    await cleanup().finally(() => screen.stop());
  }
});
