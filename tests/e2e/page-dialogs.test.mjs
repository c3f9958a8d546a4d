// The page's prompts in the real window: a dark dialog of our own titled "Ossel Paint" over the
// window (not a light one titled with the page's address), whose text reaches the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from './lib/dialogs.mjs';
import { findWindows, screenshot, STARTS_MS, waitForWindows, withOwnDisplay, x } from './lib/host.mjs';

// Where the layers panel shows the start-up document's one layer, "Background".
const layerName = { x: 1230, y: 328 };

async function openRenamePrompt(env, mainId) {
  // The page may still be starting: double-click the layer's name until the prompt shows, and
  // again only when a few looks found none.
  return until('the rename prompt to open', async () => {
    await x('xdotool', ['mousemove', '--window', mainId, String(layerName.x), String(layerName.y)], env);
    await x('xdotool', ['click', '--repeat', '2', '--delay', '60', '1'], env);
    return until('', async () => (await findWindows(env, '^Ossel Paint$'))[0], 5000).catch(() => null);
  }, STARTS_MS, 0);
}

async function brightness(env, file) {
  return Number((await x('convert', [file, '-colorspace', 'Gray', '-format', '%[fx:mean]', 'info:'], env)).trim());
}

async function focusAndType(env, id, ...steps) {
  await x('xdotool', ['windowfocus', '--sync', id], env);
  for (const step of steps) await x('xdotool', step, env);
}

async function gone(env, id) {
  await until(`the dialog ${id} to close`, () => x('xwininfo', ['-id', id], env).then(() => false, () => true), 60000, 50);
  return true;
}

test('a page prompt is a dark dialog titled "Ossel Paint" over the window; OK returns the text', () =>
  withOwnDisplay(async ({ env, start }) => {
    const app = start([]);
    const [mainId] = await waitForWindows(env, 1, STARTS_MS, '^Untitled — Ossel Paint$');

    const dialog = await openRenamePrompt(env, mainId);
    const props = await x('xprop', ['-id', dialog, '_NET_WM_NAME', 'WM_TRANSIENT_FOR'], env);
    assert.match(props, /^_NET_WM_NAME\(UTF8_STRING\) = "Ossel Paint"$/m);
    assert.match(props, new RegExp(`WM_TRANSIENT_FOR\\(WINDOW\\): window id # 0x0*${Number(mainId).toString(16)}$`, 'm'));
    const shot = await screenshot(env, dialog, 'page-prompt.png');
    const light = await brightness(env, shot);
    assert.ok(light < 0.4, `the dialog follows the dark theme (mean brightness ${light.toFixed(2)}, see ${shot})`);

    await focusAndType(env, dialog, ['key', 'ctrl+a'], ['type', 'Sky'], ['key', 'Return']);
    assert.ok(await gone(env, dialog), 'OK closed the dialog');

    // The page took the name: the next prompt offers it as the default text.
    const again = await openRenamePrompt(env, mainId);
    await focusAndType(env, again, ['key', 'ctrl+a'], ['key', 'ctrl+c']);
    let copied = '';
    await until('the prompt\'s text on the clipboard', async () => {
      copied = await x('xclip', ['-o', '-selection', 'clipboard'], env).catch(() => '');
      return copied === 'Sky';
    }, 60000, 50).catch(() => {});
    assert.equal(copied, 'Sky');
    await focusAndType(env, again, ['key', 'Escape']);
    assert.ok(await gone(env, again), 'Escape closed the dialog');
    assert.equal(app.child.exitCode, null, `still running (stderr: ${app.out.stderr})`);
  }));
