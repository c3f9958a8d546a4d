// A page that an agent's script holds, or whose web process dies, does not lock agents out:
// a cancel ends the script at once, and a dead page is loaded again (only once in a row).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { call, parsed, stdioSession } from './lib/mcp.mjs';
import { findWindows, sleep, waitForWindows, webProcesses, x } from './lib/host.mjs';

const RELOADED = /^The page stopped unexpectedly \(the web process (crashed|was terminated)\) and was reloaded; unsaved changes were lost$/;
const STOPPED_AGAIN = /^The page stopped again right after it was reloaded/;
const NOTICE = 'The page stopped unexpectedly and was reloaded; unsaved changes were lost';

const js = async (client, code) => parsed(await call(client, 'run_js', { code })).result;

// The error text of a tool call that must fail.
async function failure(client, name, args = {}) {
  const r = await client.callTool({ name, arguments: args }, undefined, { timeout: 240000 });
  assert.equal(r.isError, true, `${name} should fail: ${JSON.stringify(r.content)}`);
  return r.content[0].text;
}

async function killWebProcess(session) {
  const [pid] = webProcesses(session.transport.pid);
  assert.ok(pid, 'the program runs a web process');
  process.kill(pid, 'SIGKILL');
  return pid;
}

// get_state works again within the limit.
async function served(client, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const r = await client.callTool({ name: 'get_state', arguments: {} }, undefined, { timeout: 240000 });
    if (!r.isError) return JSON.parse(r.content[0].text);
    if (Date.now() > end) throw new Error(`get_state still fails: ${r.content[0].text}`);
    await sleep(200);
  }
}

test('run_js cancel: a script that never settles ends at once and the queue behind it runs', async () => {
  const s = await stdioSession();
  try {
    const { client } = s;
    await call(client, 'get_state');
    const stuck = failure(client, 'run_js', { code: 'await new Promise(() => {});' });
    const behind = call(client, 'get_state');
    // A cancel that comes before the script runs finds nothing to end: asked again until it does.
    // The bounds leave a loaded machine room and stay well short of the reply limit (180 s).
    const started = Date.now();
    let cancelled = false;
    while (!cancelled && Date.now() - started < 120000) cancelled = parsed(await call(client, 'run_js', { cancel: true })).cancelled;
    assert.equal(cancelled, true);
    assert.match(await stuck, /^run_js was cancelled by run_js with cancel: true/);
    assert.deepEqual(parsed(await behind).document, { width: 1024, height: 704 });
    assert.ok(Date.now() - started < 120000, 'ended at once, not after the reply limit');
    assert.equal(parsed(await call(client, 'run_js', { cancel: true })).cancelled, false);
  } finally {
    await s.close();
  }
});

test('a killed web process: waiting calls fail with the reason, the page comes back and says so; a second death right after is not reloaded', async () => {
  // However long the steps between the two deaths take on a loaded machine, the second one
  // counts as right after the reload; and a call that waited for a page to load would wait far
  // longer than the bounds of "at once" below.
  const s = await stdioSession({ OSSELPAINT_TEST_LIMITS: 'settled_ms=600000,ready_ms=600000' });
  try {
    const { client } = s;
    const drawn = parsed(await call(client, 'draw_line', { points: [[10, 10], [200, 200]], color: '#ff0000', size: 8 }));
    assert.notEqual(drawn.state.last_edit, null);
    // The call is in the page once the window's title, which the page sets, says so.
    const waiting = failure(client, 'run_js', { code: "document.title = 'Waiting — Ossel Paint'; await new Promise(() => {});" });
    await waitForWindows(s.env, 1, 60000, '^Waiting — Ossel Paint$');
    const first = await killWebProcess(s);
    const started = Date.now();
    assert.match(await waiting, RELOADED);
    assert.ok(Date.now() - started < 120000, 'the waiting call failed at once');

    const state = await served(client);
    assert.equal(state.state.last_edit, null, 'a fresh page: the stroke went with the old one');
    assert.ok(!webProcesses(s.transport.pid).includes(first));
    const page = await js(client, "return { msg: document.getElementById('page-notice').hidden ? '' : document.getElementById('page-notice-text').textContent, search: location.search }");
    assert.deepEqual(page, { msg: NOTICE, search: '' });

    // Dying again right after the reload: agents are told at once, with no reload loop.
    const [main] = await findWindows(s.env);
    await killWebProcess(s);
    const end = Date.now() + 120000;
    let text;
    do {
      await sleep(200);
      text = await failure(client, 'get_state');
    } while (!STOPPED_AGAIN.test(text) && Date.now() < end);
    assert.match(text, STOPPED_AGAIN);
    const asked = Date.now();
    assert.match(await failure(client, 'get_state'), STOPPED_AGAIN);
    assert.ok(Date.now() - asked < 120000, 'not the page load wait');
    await sleep(2000);
    assert.deepEqual(webProcesses(s.transport.pid), [], 'no new web process was started');
    assert.match(s.stderr(), /again right after the page was reloaded; it is not reloaded again/);

    // The person is told in a message beside the window, and may ask for the page again.
    const windows = await findWindows(s.env);
    assert.equal(windows.length, 2, 'the window and the message');
    const message = windows.find((w) => w !== main);
    await x('xdotool', ['windowfocus', '--sync', message], s.env);
    await x('xdotool', ['key', 'alt+r'], s.env);
    assert.equal((await served(client)).state.layer_count, 1);
    assert.equal((await findWindows(s.env)).length, 1, 'the message is gone');
  } finally {
    await s.close();
  }
});
