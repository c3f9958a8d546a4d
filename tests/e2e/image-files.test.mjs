// Image files in the real window: Open and Save As through the native dialogs answered with
// the keyboard, and Save over the opened file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { decodeImageFile, encodePng } from './lib/png.mjs';
import { answerDialog, changed, gradient, key, until } from './lib/dialogs.mjs';
import { screenshot, STARTS_MS, waitForWindows, withOwnDisplay, x } from './lib/host.mjs';

test('open a PNG through the Open dialog, save it in place with Ctrl+S and as a new file through Save As', async () => {
  await withOwnDisplay(async ({ env, start }) => {
    env.GTK_USE_PORTAL = '0';
    const folder = join(env.HOME, 'pictures');
    mkdirSync(folder);
    const source = join(folder, 'gradient.png');
    const pixels = gradient(64, 48);
    writeFileSync(source, encodePng(64, 48, pixels));
    const app = start([]);
    const [id] = await waitForWindows(env, 1);

    await answerDialog(env, id, ['Escape', 'alt+f', 'o'], 'Open image', source);
    const before = statSync(source);
    await until('Ctrl+S to rewrite the opened file', async () => {
      await x('xdotool', ['windowfocus', id], env);
      await key(env, id, 'ctrl+s');
      return until('the write', () => changed(source, before), 10000).catch(() => false);
    }, STARTS_MS, 0);
    const saved = decodeImageFile(source);
    assert.deepEqual([saved.width, saved.height], [64, 48]);
    assert.deepEqual(Buffer.from(saved.rgba), Buffer.from(pixels), 'opaque pixels come back exactly');
    assert.equal(statSync(source).mode & 0o777, before.mode & 0o777);

    const copy = join(folder, 'copy.jpg');
    await answerDialog(env, id, ['ctrl+shift+s'], 'Save As', copy);
    await until('the JPEG copy', () => {
      try {
        return statSync(copy).size > 0;
      } catch {
        return false;
      }
    });
    assert.deepEqual([...readFileSync(copy).subarray(0, 3)], [0xff, 0xd8, 0xff]);
    assert.deepEqual(readdirSync(folder).sort(), ['copy.jpg', 'gradient.png']);
    await screenshot(env, id, 'image-files-saved.png');
    assert.equal(app.child.exitCode, null, `still running (stderr: ${app.out.stderr})`);
  });
});

