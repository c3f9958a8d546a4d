// Native file dialogs in the real window, answered with the keyboard, and conditions waited for.
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { join } from 'node:path';
import { findWindows, sleep, x } from './host.mjs';

export const key = (env, id, name) => x('xdotool', ['key', '--window', id, name], env);

// Waits for a condition that the program brings about, checking every few milliseconds.
export async function until(what, check, ms = 60000, every = 100) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) assert.fail(`${what} did not happen within ${ms} ms`);
    await sleep(every);
  }
}

// Opens a native dialog with keys (repeated while the page may still be starting) and answers
// it by typing a path; a second dialog that a repeated key opened meanwhile is cancelled.
export async function answerDialog(env, id, keys, title, path) {
  const dialog = await until(`the "${title}" dialog`, async () => {
    const found = await findWindows(env, title);
    if (found.length) return found[0];
    await x('xdotool', ['windowfocus', id], env);
    for (const name of keys) await key(env, id, name);
    return until('', async () => (await findWindows(env, title))[0], 8000).catch(() => null);
  }, 90000, 0);
  // The dialog takes real key presses only (no sent events), so it must hold the focus first.
  await until('the dialog to take the focus', async () => {
    await x('xdotool', ['windowfocus', dialog], env).catch(() => {});
    return (await x('xdotool', ['getwindowfocus'], env)).trim() === dialog;
  }, 20000);
  // Ctrl+L opens the Open dialog's location field, which may drop the first key typed while it
  // appears: the path is typed, selected and typed again. Save As's name field takes a path.
  if (title !== 'Save As') {
    await x('xdotool', ['key', 'ctrl+l'], env);
    await x('xdotool', ['type', '--delay', '15', path], env);
  }
  // Return confirms only once the field holds the path: keys typed while a loaded machine was
  // still showing the field are lost. Selected whole, the field's text is the primary selection.
  let held = '';
  await until(`the "${title}" dialog's field to hold ${path}`, async () => {
    await x('xdotool', ['key', 'ctrl+a'], env);
    await x('xdotool', ['type', '--delay', '15', path], env);
    await x('xdotool', ['key', 'ctrl+a'], env);
    held = await x('xclip', ['-o', '-selection', 'primary'], env).catch(() => '');
    return held === path;
  }, 60000, 0).catch((err) => {
    throw new Error(`${err.message} (it held "${held}")`);
  });
  await x('xdotool', ['key', 'Return'], env);
  // A Return may only close the field's completion list: it is pressed again while the dialog stays.
  await until(`the "${title}" dialog to close`, async () => {
    const open = await findWindows(env, title);
    for (const w of open) {
      await x('xdotool', ['windowfocus', '--sync', w], env).catch(() => {});
      await x('xdotool', ['key', w === dialog ? 'Return' : 'Escape'], env);
    }
    return open.length === 0;
  }, 30000, 2000).catch(async (err) => {
    await x('import', ['-window', 'root', join(process.env.OSSEL_ARTIFACTS || '/tmp', `image-files-${title.replace(/ /g, '-')}-stuck.png`)], env).catch(() => {});
    throw err;
  });
}

export const changed = (path, before) => {
  try {
    const s = statSync(path);
    return s.mtimeMs !== before.mtimeMs || s.size !== before.size || s.ino !== before.ino;
  } catch {
    return false;
  }
};

export function gradient(w, h) {
  const rgba = new Uint8Array(w * h * 4);
  for (let y = 0; y < h; y++) {
    for (let x0 = 0; x0 < w; x0++) {
      const i = (y * w + x0) * 4;
      rgba.set([(x0 * 255) / (w - 1), (y * 255) / (h - 1), 128, 255], i);
    }
  }
  return rgba;
}

