// A person's question about the document while an agent replaces or resizes it, and an agent's save
// over the document's own file, in the real window: the person acts with xdotool (the native file
// chooser included), the agent over MCP.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { findWindows, screenshot, STARTS_MS, waitForWindows, x } from './lib/host.mjs';
import { call, httpSession, parsed } from './lib/mcp.mjs';
import { answerDialog, key, until } from './lib/dialogs.mjs';
import { encodePng } from './lib/png.mjs';

// The page has drawn what it shows now: two animation frames have passed.
const framesShown = (client) =>
  call(client, 'run_js', { code: 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;' });

const LOOK = `return {
  entries: app.history.timeline().entries,
  asked: document.getElementById('unsaved-dialog').open,
  title: document.getElementById('unsaved-title').textContent,
  open: [...document.querySelectorAll('dialog[open]')].map((d) => d.id),
  status: document.getElementById('status-msg').textContent,
  docTitle: document.title,
};`;

const look = async (client) => parsed(await call(client, 'run_js', { code: LOOK })).result;
const messagesOf = (result) => parsed(result).messages ?? [];

// The program with its window, once the page answers; the portal-free file chooser.
async function inWindow(run) {
  const s = await httpSession({ GTK_USE_PORTAL: '0' });
  try {
    const [id] = await waitForWindows(s.env, 1, STARTS_MS, '^Untitled — Ossel Paint$');
    await until('the page to answer', async () => (await look(s.client)).entries.length === 0);
    await run({ env: s.env, client: s.client, id });
  } finally {
    await s.close();
  }
}

test("an agent's new document or resize closes the person's open question as Cancel and says so", () =>
  inWindow(async ({ env, client, id }) => {
    await call(client, 'new_document', { width: 200, height: 150 });
    await call(client, 'draw_stroke', { points: [[20, 20], [180, 120]], color: '#ff0000', size: 12 });
    await x('xdotool', ['windowfocus', '--sync', id], env);

    // The unsaved question, then the agent's new document: closed as Cancel, and no size dialog follows.
    await until('Ctrl+N to ask', async () => {
      if ((await look(client)).asked) return true;
      await key(env, id, 'ctrl+n');
      return until('', async () => (await look(client)).asked, 3000).catch(() => false);
    });
    const replaced = await call(client, 'new_document', { width: 200, height: 150 });
    const closedText = 'The "Discard unsaved changes?" dialog was closed as Cancel: the document was replaced, and its unsaved changes went with it';
    assert.deepEqual(messagesOf(replaced), [closedText], 'the agent is told');
    let seen = await look(client);
    assert.deepEqual([seen.asked, seen.open, seen.status], [false, [], closedText], 'the person sees the reason');

    // The Canvas size dialog, then the agent's canvas change of the height alone.
    await until('the Canvas size dialog', async () => {
      if ((await look(client)).open.includes('canvas-dialog')) return true;
      await call(client, 'run_js', { code: "document.querySelector('[data-action=\"canvas-size\"]').click(); return true;" });
      return false;
    });
    const resized = await call(client, 'transform', { operation: 'canvas_size', width: 200, height: 160 });
    assert.deepEqual(messagesOf(resized), ['The Canvas size dialog was closed as Cancel: the document size changed']);
    assert.deepEqual((await look(client)).open, []);
    await framesShown(client);
    await screenshot(env, id, 'dialog-closed-by-agent.png');

    // Save As: the native chooser is open when the agent replaces or resizes the document; it
    // closes as Cancel, and the person and the agent are told why. The window takes keys again:
    // each round opens the chooser anew.
    const image = join(env.HOME, 'agent.png');
    writeFileSync(image, encodePng(40, 30, new Uint8Array(40 * 30 * 4).fill(255)));
    const calls = [
      ['new_document', { width: 120, height: 90 }, 'the document was replaced'],
      ['open_image', { path: image }, 'the document was replaced'],
      ['transform', { operation: 'resize', width: 20, height: 15 }, 'the document size changed'],
    ];
    for (const [command, args, why] of calls) {
      await x('xdotool', ['windowfocus', '--sync', id], env);
      await until('the Save As chooser', async () => {
        if ((await findWindows(env, 'Save As')).length) return true;
        await key(env, id, 'ctrl+shift+s');
        return until('', async () => (await findWindows(env, 'Save As')).length > 0, 8000).catch(() => false);
      }, 90000, 0);
      const reply = await call(client, command, args);
      const text = `The Save As dialog was closed as Cancel: ${why}`;
      assert.deepEqual(messagesOf(reply), [text], `${command}: the agent is told`);
      await until(`${command}: the chooser to close`, async () => (await findWindows(env, 'Save As')).length === 0);
      seen = await look(client);
      assert.deepEqual([seen.status, seen.open], [text, []], `${command}: the person sees the reason`);
    }
    assert.equal(seen.docTitle, 'agent.png — Ossel Paint', 'nothing was saved');
    await framesShown(client);
    await screenshot(env, id, 'save-as-closed-by-agent.png');
  }));

test("an agent's save over the document's own file is its saved state: undoing past it asks", () =>
  inWindow(async ({ env, client, id }) => {
    await call(client, 'new_document', { width: 100, height: 80 });
    const stroke = (y, color) => call(client, 'draw_stroke', { points: [[10, y], [90, y]], color, size: 10, hardness: 100 });
    await stroke(10, '#ff0000');
    const file = join(env.HOME, 'shared.png');
    await answerDialog(env, id, ['ctrl+shift+s'], 'Save As', file);
    await until('the Save As to finish', async () => existsSync(file) && (await look(client)).docTitle.startsWith('shared.png'));

    // The agent paints on and saves over the same file: the document is what the file holds.
    await stroke(40, '#0000ff');
    await call(client, 'save_image', { path: file });
    const nothingToAsk = async () => {
      await x('xdotool', ['windowfocus', '--sync', id], env);
      await key(env, id, 'ctrl+n');
      const now = await until('Ctrl+N to answer', async () => {
        const l = await look(client);
        return (l.asked || l.open.includes('new-dialog')) && l;
      });
      await key(env, id, 'Escape');
      await until('the dialog to close', async () => (await look(client)).open.length === 0);
      return !now.asked;
    };
    assert.equal(await nothingToAsk(), true, 'the file holds the agent\'s picture: nothing to ask');

    // Undoing the agent's stroke leaves a document that is not what the file holds.
    await call(client, 'history', { action: 'undo' });
    assert.equal(await nothingToAsk(), false, 'undone past what the file holds: the person is asked');
    await framesShown(client);
    await screenshot(env, id, 'agent-saved-then-undone.png');
  }));
