// A program killed in the middle of saving a large image must leave the old file whole and no
// temporary file behind.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { encodePng } from './lib/png.mjs';
import { answerDialog, key, until } from './lib/dialogs.mjs';
import { findWindows, waitForWindows, withOwnDisplay, x } from './lib/host.mjs';

// The temporary file of a save shows in /proc as an open file in the target's folder.
function writingInto(pid, folder) {
  try {
    for (const fd of readdirSync(`/proc/${pid}/fd`)) {
      let target = '';
      try {
        target = readlinkSync(`/proc/${pid}/fd/${fd}`);
      } catch {
        continue;
      }
      if (target.startsWith(folder + '/') && !target.endsWith('/noise.png')) return true;
    }
  } catch {
    // the process is gone
  }
  return false;
}

test('killing the program in the middle of saving a large image leaves the old file whole and no temporary file', async () => {
  await withOwnDisplay(async ({ env, start }) => {
    env.GTK_USE_PORTAL = '0';
    const folder = join(env.HOME, 'large');
    mkdirSync(folder);
    const source = join(folder, 'noise.png');
    const original = encodePng(2048, 2048, randomBytes(2048 * 2048 * 4), 1);
    writeFileSync(source, original);
    const app = start([]);
    const [id] = await waitForWindows(env, 1);
    await answerDialog(env, id, ['Escape', 'alt+f', 'o'], 'Open image', source);

    // Ctrl+S until the host is seen writing, then the whole process group is killed. While the
    // opened image is still being decoded the document has no file yet and Save asks for one:
    // that dialog is cancelled and Ctrl+S pressed again.
    let expected = original;
    await until('the save to start writing', async () => {
      // A save that finished unseen has made a new old file.
      expected = readFileSync(source);
      for (const asked of await findWindows(env, 'Save As')) {
        await x('xdotool', ['windowfocus', '--sync', asked], env).catch(() => {});
        await x('xdotool', ['key', 'Escape'], env);
      }
      await x('xdotool', ['windowfocus', id], env);
      await key(env, id, 'ctrl+s');
      return until('a file open in the folder', async () => writingInto(app.child.pid, folder) ||
        ((await findWindows(env, 'Save As')).length > 0 ? 'asked' : false), 30000, 2)
        .then((seen) => seen === true).catch(() => false);
    }, 150000, 0);
    app.kill();
    await app.wait(10000);
    assert.deepEqual(readdirSync(folder), ['noise.png'], 'no temporary file remains');
    assert.ok(readFileSync(source).equals(expected), 'the old file is whole');
  });
});
