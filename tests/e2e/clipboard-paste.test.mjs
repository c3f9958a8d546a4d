// Another program's image pasted in the real window: xclip owns the X clipboard with a PNG, and
// Ctrl+V or Edit → Paste reads it through the web view and pastes it on a new top layer, centred
// on the pointer's last place over the canvas.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { until } from './lib/dialogs.mjs';
import { screenshot, sleep, STARTS_MS, waitForWindows, withOwnDisplay, x } from './lib/host.mjs';

// Colours of a screenshot's pixels, one `convert` call for all of them.
async function pixels(env, file, points) {
  const fx = points.map(([px, py]) => `%[pixel:p{${px},${py}}]`).join(';');
  const text = await x('convert', [file, '-format', fx, 'info:'], env);
  return text.split(';').map((t) => {
    const m = /(\d+),(\d+),(\d+)/.exec(t);
    return m ? m.slice(1, 4).map(Number) : t;
  });
}
const isColour = (c, want) => Array.isArray(c) && c.every((v, i) => Math.abs(v - want[i]) <= 8);

// Takes pictures until the two sides of `at` show `left` and `right`, for at most ms.
async function waitForPaste(env, id, at, left, right, file, ms = 60000) {
  const end = Date.now() + ms;
  let seen = [];
  let shot = null;
  while (Date.now() < end) {
    shot = await screenshot(env, id, file);
    seen = await pixels(env, shot, [[at[0] - 10, at[1]], [at[0] + 12, at[1]]]);
    if (isColour(seen[0], left) && isColour(seen[1], right)) return { ok: true, seen, shot };
    await sleep(200);
  }
  return { ok: false, seen, shot };
}

// A 160 × 100 PNG, left half one colour, right half another, owned by xclip until killed.
async function clipboardImage(env, name, left, right) {
  const png = join(env.HOME, name);
  await x('convert', ['-size', '80x100', `xc:${left}`, '-size', '80x100', `xc:${right}`, '+append', png], env);
  return spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', 'image/png', '-i', png], { env, stdio: 'ignore' });
}

async function waitForPaint(env, id) {
  await until('the page to paint', async () => {
    const shot = await screenshot(env, id, 'clipboard-paste.png');
    return Number((await x('convert', [shot, '-format', '%k', 'info:'], env)).trim()) >= 100;
  }, STARTS_MS, 250);
}

test('Ctrl+V and Edit → Paste paste the PNG another program put on the clipboard', async () => {
  await withOwnDisplay(async ({ env, start }) => {
    const owners = [];
    try {
      owners.push(await clipboardImage(env, 'a.png', '#ff00ff', '#00ffff'));
      const app = start([]);
      const [id] = await waitForWindows(env, 1);
      await waitForPaint(env, id);
      const geo = await x('xdotool', ['getwindowgeometry', id], env);
      const [, wx, wy] = /Position: (\d+),(\d+)/.exec(geo).map(Number);
      const move = (px, py) => x('xdotool', ['mousemove', String(wx + px), String(wy + py)], env);
      await x('xdotool', ['windowfocus', id], env);

      // Ctrl+V with the pointer resting over the canvas (window coordinates).
      const first = [700, 450];
      let got = { ok: false };
      for (let attempt = 0; attempt < 3 && !got.ok; attempt++) {
        await move(first[0] - 1, first[1]);
        await move(first[0], first[1]);
        await x('xdotool', ['key', '--window', id, 'ctrl+v'], env);
        got = await waitForPaste(env, id, first, [255, 0, 255], [0, 255, 255], 'clipboard-paste-ctrl-v.png');
      }
      assert.ok(got.ok, `Ctrl+V: magenta and cyan beside the pointer (saw ${got.seen}; see ${got.shot})`);

      // Another image on the clipboard, then Edit → Paste with the mouse.
      owners.shift().kill();
      owners.push(await clipboardImage(env, 'b.png', '#ffff00', '#0000ff'));
      const second = [400, 650];
      await move(second[0] - 1, second[1]);
      await move(second[0], second[1]);
      await move(72, 13);
      await x('xdotool', ['click', '1'], env);
      await move(82, 211);
      await x('xdotool', ['click', '1'], env);
      got = await waitForPaste(env, id, second, [255, 255, 0], [0, 0, 255], 'clipboard-paste-menu.png');
      assert.ok(got.ok, `Edit → Paste: yellow and blue beside the pointer (saw ${got.seen}; see ${got.shot})`);
      assert.equal(app.child.exitCode, null, `still running (stderr: ${app.out.stderr})`);
    } finally {
      for (const owner of owners) owner.kill();
    }
  });
});
