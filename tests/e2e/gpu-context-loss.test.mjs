// The GPU context lost and given back, as a driver reset ends: the layers did not come back, so
// nothing reads, saves, copies, picks, fills or makes documents until the page is reloaded. An
// agent's calls are refused with the loss; a person's Save As over their file writes nothing and
// says why; a person's stroke is refused the same way.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { key, until } from './lib/dialogs.mjs';
import { findWindows, screenshot, sleep, STARTS_MS, waitForWindows, x } from './lib/host.mjs';
import { call, httpSession, parsed } from './lib/mcp.mjs';

const LOST = 'GPU context lost — reload the page to continue';

const js = async (s, code) => parsed(await call(s.client, 'run_js', { code })).result;

// The error text of a call that must fail.
async function refusal(s, name, args) {
  const result = await s.client.callTool({ name, arguments: args }, undefined, { timeout: 240000 });
  assert.ok(result.isError, `${name} ${JSON.stringify(args)} answered ${result.content?.[0]?.text}`);
  return result.content[0].text;
}

const look = (s) => js(s, `return {
  layers: app.layers.map((l) => l.name),
  entries: app.history.timeline().entries.length,
  color: document.getElementById('readout-hex').textContent,
  status: document.getElementById('status-msg').textContent,
  lostOpen: document.getElementById('context-lost-dialog')?.open ?? false,
  size: [app.compositor.width, app.compositor.height],
};`);

test('after the context is lost and restored every readback, save, copy, pick, fill and new document refuses', async () => {
  const s = await httpSession();
  const { env } = s;
  try {
    const [id] = await waitForWindows(env, 1, STARTS_MS, '^Untitled — Ossel Paint$');
    const orig = join(env.HOME, 'orig.png');
    await call(s.client, 'new_document', { width: 300, height: 200 });
    await call(s.client, 'draw_stroke', { points: [[40, 100], [260, 100]], color: '#0000ff', size: 30, hardness: 100 });
    await call(s.client, 'save_image', { path: orig });
    await call(s.client, 'open_image', { path: orig });
    await call(s.client, 'draw_stroke', { points: [[150, 20], [150, 180]], color: '#ff0000', size: 30, hardness: 100 });
    // Something on the in-app clipboard, so that a paste has an image to try.
    await call(s.client, 'select', { mode: 'rect', x: 100, y: 50, width: 100, height: 100 });
    await call(s.client, 'clipboard', { action: 'copy' });
    await call(s.client, 'select', { mode: 'none' });
    const file = readFileSync(orig);

    await js(s, `globalThis.__lc = app.compositor.renderer.getContext().getExtension('WEBGL_lose_context');
      const lost = new Promise((r) => document.getElementById('gl-canvas').addEventListener('webglcontextlost', r, { once: true }));
      __lc.loseContext();
      await lost;`);
    await js(s, `const back = new Promise((r) => document.getElementById('gl-canvas').addEventListener('webglcontextrestored', r, { once: true }));
      __lc.restoreContext();
      await back;
      return app.compositor.renderer.getContext().isContextLost();`).then((stillLost) => assert.equal(stillLost, false, 'the context came back'));
    const before = await look(s);
    assert.equal(before.lostOpen, true, 'the person is told');

    const cases = [
      ['get_pixel', { x: 150, y: 100 }],
      ['pick_color', { x: 150, y: 100 }],
      ['view_image', {}],
      ['save_image', { path: join(env.HOME, 'new.png') }],
      ['save_image', { path: orig }],
      ['save_image', { path: join(env.HOME, 'layer.png'), layer: 0 }],
      ['view_image', { layer: 0 }],
      ['clipboard', { action: 'copy' }],
      ['clipboard', { action: 'copy_merged' }],
      ['clipboard', { action: 'paste' }],
      ['fill', { x: 10, y: 10, color: '#00ff00' }],
      ['select', { mode: 'wand', x: 10, y: 10 }],
      ['draw_stroke', { points: [[10, 10], [90, 90]], color: '#00ff00' }],
      ['new_document', { width: 64, height: 64 }],
      ['open_image', { path: orig }],
      ['select', { mode: 'all' }],
      ['clipboard', { action: 'copy' }],
      ['clipboard', { action: 'cut' }],
    ];
    for (const [name, args] of cases) {
      if (name === 'select' && args.mode === 'all') {
        await call(s.client, name, args);
        continue;
      }
      assert.equal(await refusal(s, name, args), LOST, `${name} ${JSON.stringify(args)}`);
    }
    const after = await look(s);
    assert.deepEqual(after.layers, before.layers, 'no "Pasted" layer was left behind');
    assert.equal(after.entries, before.entries, 'nothing entered the history');
    assert.equal(after.color, before.color, 'the refused fill and stroke kept the paint colour');
    assert.deepEqual(after.size, [300, 200], 'no new document');
    for (const name of ['new.png', 'layer.png']) assert.equal(existsSync(join(env.HOME, name)), false, `no ${name} was written`);
    assert.deepEqual(readFileSync(orig), file, 'the saved file is untouched');

    // The person closes the notice, strokes, then saves as over their file.
    await x('xdotool', ['windowfocus', '--sync', id], env);
    await key(env, id, 'Return');
    await until('the notice to close', async () => !(await look(s)).lostOpen);
    await x('xdotool', ['mousemove', '--window', id, '500', '400', 'mousedown', '1'], env);
    for (const px of [550, 600, 650]) await x('xdotool', ['mousemove', '--window', id, String(px), '420'], env);
    await x('xdotool', ['mouseup', '1'], env);
    await until('the refused stroke to be shown', async () => (await look(s)).status === LOST);
    assert.equal((await look(s)).entries, before.entries, 'the stroke recorded nothing');

    await key(env, id, 'ctrl+shift+s');
    const refused = `Could not save image: ${LOST}`;
    await until('the refused save to be shown', async () => (await look(s)).status === refused);
    await sleep(500);
    assert.deepEqual(await findWindows(env, 'Save As'), [], 'no file chooser was offered');
    const shot = await screenshot(env, id, 'gpu-context-loss-save.png');
    assert.deepEqual(readFileSync(orig), file, `Save As left the file as it was (see ${shot})`);

    // New and Open say so at once: no question, size dialog or file chooser first.
    for (const keys of [['ctrl+n'], ['alt+f', 'o']]) {
      const shortcut = keys.join(' ');
      await js(s, `document.getElementById('status-msg').textContent = '';`);
      for (const name of keys) await key(env, id, name);
      await until(`${shortcut} to be refused`, async () => (await look(s)).status === `Could not complete action: ${LOST}`);
      const open = await js(s, `return [...document.querySelectorAll('dialog')].filter((d) => d.open).map((d) => d.id);`);
      assert.deepEqual(open, [], `${shortcut} opened no dialog`);
      assert.deepEqual(await findWindows(env, 'Open image'), [], `${shortcut} offered no file chooser`);
    }
  } finally {
    await s.close();
  }
});
