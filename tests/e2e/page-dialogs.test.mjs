// The page's prompts in the real window: a dark dialog of our own titled "Ossel Paint" over the
// window (not a light one titled with the page's address), whose text reaches the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot, sleep, waitForWindows, withOwnDisplay, x } from './lib/host.mjs';

// Where the layers panel shows the start-up document's one layer, "Background".
const layerName = { x: 1230, y: 328 };

async function openRenamePrompt(env, mainId) {
  // The page may still be starting: double-click the layer's name until the prompt shows.
  for (let attempt = 0; attempt < 40; attempt++) {
    await x('xdotool', ['mousemove', '--window', mainId, String(layerName.x), String(layerName.y)], env);
    await x('xdotool', ['click', '--repeat', '2', '--delay', '60', '1'], env);
    try {
      const [id] = await waitForWindows(env, 1, 1000, '^Ossel Paint$');
      return id;
    } catch {
      // not yet
    }
  }
  assert.fail('the rename prompt did not open');
}

async function brightness(env, file) {
  return Number((await x('convert', [file, '-colorspace', 'Gray', '-format', '%[fx:mean]', 'info:'], env)).trim());
}

async function focusAndType(env, id, ...steps) {
  await x('xdotool', ['windowfocus', '--sync', id], env);
  for (const step of steps) await x('xdotool', step, env);
}

async function gone(env, id) {
  for (let i = 0; i < 100; i++) {
    try {
      await x('xwininfo', ['-id', id], env);
    } catch {
      return true;
    }
    await sleep(50);
  }
  return false;
}

test('a page prompt is a dark dialog titled "Ossel Paint" over the window; OK returns the text', () =>
  withOwnDisplay(async ({ env, start }) => {
    const app = start([]);
    const [mainId] = await waitForWindows(env, 1, 30000, '^Untitled — Ossel Paint$');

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
    for (let i = 0; i < 50 && copied !== 'Sky'; i++) {
      if (i) await sleep(50);
      copied = await x('xclip', ['-o', '-selection', 'clipboard'], env).catch(() => '');
    }
    assert.equal(copied, 'Sky');
    await focusAndType(env, again, ['key', 'Escape']);
    assert.ok(await gone(env, again), 'Escape closed the dialog');
    assert.equal(app.child.exitCode, null, `still running (stderr: ${app.out.stderr})`);
  }));
