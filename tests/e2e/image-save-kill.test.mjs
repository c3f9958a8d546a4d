// A program killed in the middle of saving an image must leave the old file whole or the new one,
// and no temporary file behind. The writer's test hook (in the test build of the program only)
// pauses it at a named point, so the kill lands exactly there: while the written file is still
// unnamed, and after the rename before its descriptor is closed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, readlinkSync, statSync, unlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { decodeImageFile, encodePng } from './lib/png.mjs';
import { answerDialog, key, until } from './lib/dialogs.mjs';
import { findWindows, testHooksExe, waitForWindows, withOwnDisplay, x } from './lib/host.mjs';

// The unnamed file of a save shows in /proc as an open file in the target's folder.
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

const W = 512;
const H = 384;

test('a save killed while its file is unnamed keeps the old file; killed after the rename, the new one; never a temporary file', async () => {
  await withOwnDisplay(async ({ env, start }) => {
    env.GTK_USE_PORTAL = '0';
    // Opaque noise: the saved file holds exactly the opened pixels.
    const pixels = randomBytes(W * H * 4);
    for (let i = 3; i < pixels.length; i += 4) pixels[i] = 255;
    for (const point of ['written', 'renamed']) {
      const folder = join(env.HOME, `save-${point}`);
      const markers = join(env.HOME, `pause-${point}`);
      mkdirSync(folder);
      mkdirSync(markers);
      const source = join(folder, 'noise.png');
      const original = encodePng(W, H, pixels, 1);
      writeFileSync(source, original);
      const before = statSync(source);
      env.OSSELPAINT_SAVE_PAUSE_DIR = markers;
      const app = start([], { program: testHooksExe });
      const [id] = await waitForWindows(env, 1);
      await answerDialog(env, id, ['Escape', 'alt+f', 'o'], 'Open image', source);
      await waitForWindows(env, 1, 60000, 'noise\\.png — Ossel Paint$');

      await x('xdotool', ['windowfocus', id], env);
      await key(env, id, 'ctrl+s');
      await until(`the save to reach "${point}"`, () => {
        // Earlier points are let go.
        if (point !== 'written' && existsSync(join(markers, 'written'))) unlinkSync(join(markers, 'written'));
        return existsSync(join(markers, point));
      }, 60000, 20);
      if (point === 'written') {
        assert.deepEqual(readdirSync(folder), ['noise.png'], 'the written file has no name yet');
        assert.ok(writingInto(app.child.pid, folder), 'the unnamed file is open in the folder');
      }
      app.kill();
      await app.wait(60000);

      assert.deepEqual(readdirSync(folder), ['noise.png'], `${point}: no temporary file remains`);
      if (point === 'written') {
        assert.ok(readFileSync(source).equals(original), 'the old file is whole');
      } else {
        assert.notEqual(statSync(source).ino, before.ino, 'the file is the new one');
        const saved = decodeImageFile(source);
        assert.deepEqual([saved.width, saved.height], [W, H]);
        assert.ok(saved.rgba.equals(pixels), 'the new file is whole');
      }
    }
  });
});
