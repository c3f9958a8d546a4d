// A person drags a selection with the Move tool in the real window and, while the button is
// held, an agent inverts colours: the move is kept as its own step first (the answer says so),
// the invert lands on the moved pixels, and the release writes nothing over it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { key, until } from './lib/dialogs.mjs';
import { screenshot, STARTS_MS, waitForWindows, x } from './lib/host.mjs';
import { call, httpSession, parsed } from './lib/mcp.mjs';
import { decodeImageFile } from './lib/png.mjs';

const W = 300;
const H = 200;

// Window points of document pixels (the web view fills the window).
async function onScreen(s, points) {
  const code = `const r = document.getElementById('gl-canvas').getBoundingClientRect();
    return ${JSON.stringify(points)}.map(([x, y]) => [Math.round(r.left + (x + 0.5) * r.width / ${W}), Math.round(r.top + (y + 0.5) * r.height / ${H})]);`;
  return parsed(await call(s.client, 'run_js', { code })).result;
}

async function colourAt(env, file, px, py) {
  const at = (c) => `%[fx:int(255*p{${px},${py}}.${c}+0.5)]`;
  const text = await x('convert', [file, '-format', `${at('r')},${at('g')},${at('b')}`, 'info:'], env);
  return /(\d+),(\d+),(\d+)/.exec(text).slice(1, 4).map(Number);
}

const mouse = (s, id, ...args) => x('xdotool', [...args.flatMap((a) => (a[0] === 'mousemove' ? ['mousemove', '--window', id, ...a.slice(1).map(String)] : a))], s.env);

test("an agent's invert during a person's move drag: the move is its own step, the invert is kept, the release adds nothing", async () => {
  const s = await httpSession();
  const { env } = s;
  try {
    const [id] = await waitForWindows(env, 1, STARTS_MS, '^Untitled — Ossel Paint$');
    await call(s.client, 'new_document', { width: W, height: H });
    await call(s.client, 'draw_shape', { shape: 'rect', x: 50, y: 80, width: 60, height: 40, color: '#00ff00' });
    await call(s.client, 'select', { mode: 'rect', x: 40, y: 70, width: 80, height: 60 });
    await call(s.client, 'select_tool', { tool: 'move' });
    const [grab, held, end] = await onScreen(s, [[80, 100], [140, 100], [200, 100]]);

    // The person presses on the green and drags 60 px right, the button held; the window shows
    // the lifted pixels there once the drag has reached the page.
    await x('xdotool', ['windowfocus', '--sync', id], env);
    await mouse(s, id, ['mousemove', ...grab], ['mousedown', '1']);
    for (let dx = 10; dx <= held[0] - grab[0]; dx += 10) await mouse(s, id, ['mousemove', grab[0] + dx, grab[1]]);
    let shot = '';
    await until('the lifted pixels to show where the drag holds them', async () => {
      shot = await screenshot(env, id, 'agent-during-press-held.png');
      const [r, g, b] = await colourAt(env, shot, ...held);
      return r < 40 && g > 200 && b < 40;
    });

    const answer = (await call(s.client, 'apply_effect', { effect: 'invert' })).content[0].text;
    assert.match(answer, /The press in the window was finished as its own step, \\"Move selection\\", before the agent's apply_effect/);

    // The person drags on and lets go, then picks the brush with its key: once the page has the
    // key, it has had the release, which came before it.
    for (let px = held[0] + 10; px <= end[0]; px += 10) await mouse(s, id, ['mousemove', px, held[1]]);
    await mouse(s, id, ['mouseup', '1']);
    await key(env, id, 'b');
    await until('the key after the release to reach the page', async () =>
      parsed(await call(s.client, 'get_state')).tool === 'brush');

    await screenshot(env, id, 'agent-during-press-released.png');
    assert.deepEqual(parsed(await call(s.client, 'history', { action: 'list' })).entries,
      ['Rectangle', 'Move selection', 'Invert colours (selection)']);
    const file = join(env.HOME, 'after.png');
    await call(s.client, 'save_image', { path: file });
    const { rgba } = decodeImageFile(file);
    const at = (px, py) => Array.from(rgba.subarray((py * W + px) * 4, (py * W + px) * 4 + 4));
    assert.deepEqual(at(80 + 60, 100), [255, 0, 255, 255], 'the moved green, inverted');
    assert.deepEqual(at(80 + 120, 100), [255, 255, 255, 255], 'nothing pasted where the release was');
  } finally {
    await s.close();
  }
});
