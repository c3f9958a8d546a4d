// Help > Connect an AI agent in the real program, read and driven by an agent over MCP: the
// stdio entry names this executable's real path, the switch follows the HTTP server, and a
// port held by another program shows its error when the switch is ticked.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, realpathSync } from 'node:fs';
import { createServer } from 'node:net';
import { dirname, join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { call, freePort, httpSession, parsed, stdioSession } from './lib/mcp.mjs';
import { allGone, exe, processTree } from './lib/host.mjs';

// Opens the dialog as the menu entry does and reads it once the host's answer has filled it.
const READ_DIALOG = `
  const text = (id) => document.getElementById(id).textContent;
  const box = document.getElementById('agent-http');
  // The host's answer may come late on a busy machine: the bound is for a fault only.
  const settled = async (check) => { for (const end = Date.now() + 60000; !check() && Date.now() < end;) await new Promise((r) => setTimeout(r, 20)); };
  if (!document.getElementById('agent-dialog').open) document.querySelector('[data-action="agent-connect"]').click();
  await settled(() => text('agent-stdio-cmd') !== '');
  const read = () => ({ stdio: text('agent-stdio-cmd'), url: text('agent-http-cmd'), guide: text('agent-guide'),
    checked: box.checked, disabled: box.disabled, status: text('agent-http-status'), toast: text('status-msg') });
  if (typeof TICK !== 'undefined') {
    const before = read().status;
    box.checked = true;
    box.dispatchEvent(new Event('change'));
    await settled(() => text('agent-http-status') !== before);
  }
  return read();`;

const realExe = realpathSync(exe);
const guide = join(dirname(realExe), 'AGENTS.md');
// The entry carries the desktop's display variables that the program's own environment sets.
const entry = (env) => {
  const display = {};
  for (const name of ['DISPLAY', 'XAUTHORITY', 'WAYLAND_DISPLAY', 'XDG_RUNTIME_DIR']) if (env[name]) display[name] = env[name];
  return JSON.stringify({ command: realExe, args: ['--mcp'], env: display }, null, 2);
};

test('under --mcp: the stdio entry for this executable, the switch disabled; a taken port shows its error', async () => {
  const port = await freePort();
  const holder = createServer();
  await new Promise((r) => holder.listen(port, '127.0.0.1', r));
  const s = await stdioSession({ OSSELPAINT_MCP_PORT: String(port) });
  try {
    const shown = parsed(await call(s.client, 'run_js', { code: READ_DIALOG })).result;
    assert.equal(shown.stdio, entry(s.env));
    assert.equal(shown.url, `http://127.0.0.1:${port}/mcp`);
    assert.equal(shown.guide, existsSync(guide) ? guide : 'AGENTS.md beside osselpaint');
    assert.deepEqual([shown.checked, shown.disabled, shown.status], [false, true, 'Off']);

    // The switch is disabled for a person; an agent's change event still reaches the host.
    const ticked = parsed(await call(s.client, 'run_js', { code: `const TICK = true;${READ_DIALOG}` })).result;
    assert.match(ticked.toast, new RegExp(`^Could not start the agent server: Port ${port} is unavailable: `));
    assert.equal(ticked.status, ticked.toast.replace('Could not start the agent server: ', ''));
    assert.equal(ticked.checked, false, 'the refresh cleared the box again');
  } finally {
    holder.close();
    await s.close();
  }
});

test('under --agent: the switch ticked and the status listening on the URL', async () => {
  const s = await httpSession();
  try {
    const shown = parsed(await call(s.client, 'run_js', { code: READ_DIALOG })).result;
    assert.equal(shown.stdio, entry(s.env));
    assert.deepEqual([shown.checked, shown.disabled], [true, false]);
    assert.equal(shown.status, `Listening on http://127.0.0.1:${s.port}/mcp`);
    assert.equal(shown.url, `http://127.0.0.1:${s.port}/mcp`);
  } finally {
    await s.close();
  }
});

// A standard client passes the program only a few variables of its own (HOME, PATH, USER and the
// like) and the entry's env: the entry copied from the dialog is all it needs to start a copy
// that opens its window on the desktop and answers.
test('a client of the official SDK built only from the copied stdio entry connects and calls a tool', async () => {
  const s = await httpSession();
  const home = process.env.HOME;
  let client;
  let transport;
  try {
    const copied = JSON.parse(parsed(await call(s.client, 'run_js', { code: READ_DIALOG })).result.stdio);
    // The client runs as this user in the session's home; everything else comes from the entry.
    process.env.HOME = s.env.HOME;
    transport = new StdioClientTransport({ command: copied.command, args: copied.args, env: copied.env, stderr: 'pipe' });
    let stderr = '';
    transport.stderr?.on('data', (d) => (stderr += d));
    client = new Client({ name: 'copied-entry', version: '1.0.0' });
    await client.connect(transport, { timeout: 240000 }).catch((e) => {
      throw new Error(`${e.message}; the copy said: ${stderr}`);
    });
    process.env.HOME = home;
    assert.equal(copied.env.DISPLAY, s.env.DISPLAY);
    const state = parsed(await call(client, 'get_state', {}, { timeout: 240000 }));
    assert.deepEqual(state.document, { width: 1024, height: 704 });
  } finally {
    process.env.HOME = home;
    const tree = transport?.pid ? processTree(transport.pid) : [];
    await client?.close().catch(() => {});
    await allGone(tree);
    await s.close();
  }
});

// The port is held by another program: the window opens without control and the person reads why.
test('a window whose control could not start tells the person why in the page notice', async () => {
  const port = await freePort();
  const holder = createServer();
  await new Promise((r) => holder.listen(port, '127.0.0.1', r));
  const s = await stdioSession({ OSSELPAINT_MCP_PORT: String(port) }, ['--agent']);
  try {
    const notice = parsed(await call(s.client, 'run_js', {
      code: `const box = document.getElementById('page-notice');
        for (const end = Date.now() + 60000; box.hidden && Date.now() < end;) await new Promise((r) => setTimeout(r, 20));
        return { hidden: box.hidden, text: document.getElementById('page-notice-text').textContent };`,
    })).result;
    assert.equal(notice.hidden, false);
    assert.match(notice.text, new RegExp(`^Agent control \\(MCP over HTTP\\) could not start: Port ${port} is unavailable: Address already in use\\. `));
    assert.match(s.stderr(), new RegExp(`osselpaint: Port ${port} is unavailable: Address already in use\n`));
  } finally {
    holder.close();
    await s.close();
  }
});
