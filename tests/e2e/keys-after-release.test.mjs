// A person's stroke or move in the real window, with a tool key pressed right after the release,
// or an agent's call made while the press was on its way: the window hands the page the
// pointer's events one at a time, each once the page took the one before, and keys and agents'
// calls apart from them, so on a busy page they can come before the release, or before the press.
// The page is held busy by a script (the test lets it go) while the input is made, and the
// window has taken all of it (it answers a ping sent after) before the page goes on: the order in
// which the page gets the events is then the one a busy page gives, every run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { key, until } from './lib/dialogs.mjs';
import { pageGate } from './lib/gate.mjs';
import { screenshot, STARTS_MS, waitForWindows, x, xPing } from './lib/host.mjs';
import { call, httpSession, parsed } from './lib/mcp.mjs';

const W = 400;
const H = 300;

const js = async (s, code) => parsed(await call(s.client, 'run_js', { code })).result;
const state = async (s) => parsed(await call(s.client, 'get_state'));
const entries = async (s) => (await state(s)).history.entries;
const pixel = async (s, px, py) => parsed(await call(s.client, 'get_pixel', { x: px, y: py }));
const hex = async (s, px, py) => (await pixel(s, px, py)).hex;

// Window points of document pixels (the web view fills the window).
async function onScreen(s, points) {
  return js(s, `const r = document.getElementById('gl-canvas').getBoundingClientRect();
    return ${JSON.stringify(points)}.map(([x, y]) => [Math.round(r.left + (x + 0.5) * r.width / ${W}), Math.round(r.top + (y + 0.5) * r.height / ${H})]);`);
}

// A horizontal drag at document row y from x0 to x1 in 5 moves, then `after` (a key), made while
// the page is held: from before the press, or from once the page has the press; `then`, script
// the page runs as the hold ends.
// The gate stays open until the test ends: the page asks it once more after the release.
const gates = [];
async function heldDrag(s, id, y, x0, x1, { beforePress = false, then = '', after = null }) {
  const { env } = s;
  const points = await onScreen(s, Array.from({ length: 6 }, (_, i) => [x0 + ((x1 - x0) * i) / 5, y]));
  const gate = await pageGate();
  gates.push(gate);
  try {
    await x('xdotool', ['mousemove', '--window', id, ...points[0].map(String)], env);
    if (beforePress) {
      await js(s, `setTimeout(() => { ${gate.holds} ${then} }, 0); return true;`);
      await gate.reached;
      await x('xdotool', ['mousedown', '1'], env);
    } else {
      await js(s, `document.getElementById('overlay-canvas').addEventListener('pointerdown',
        () => setTimeout(() => { ${gate.holds} }, 0), { once: true }); return true;`);
      await x('xdotool', ['mousedown', '1'], env);
      await gate.reached;
    }
    for (const p of points.slice(1)) await x('xdotool', ['mousemove', '--window', id, ...p.map(String)], env);
    await x('xdotool', ['mouseup', '1'], env);
    await after?.();
    await x(xPing, ['--once', id], env);
  } finally {
    gate.release();
  }
}

test('a tool key right after a stroke or a move, or an agent\'s call as the press is sent: nothing the person did is lost or drawn with another tool', async () => {
  const s = await httpSession();
  const { env } = s;
  try {
    const [id] = await waitForWindows(env, 1, STARTS_MS, '^Untitled — Ossel Paint$');
    await call(s.client, 'new_document', { width: W, height: H });
    await call(s.client, 'set_options', { size: 12, hardness: 100 });
    await call(s.client, 'set_color', { color: '#0000ff' });
    await call(s.client, 'select_tool', { tool: 'brush' });
    await x('xdotool', ['windowfocus', '--sync', id], env);

    // "e" comes in the press: the stroke is kept whole, then the eraser is the tool.
    await heldDrag(s, id, 100, 50, 350, { after: () => key(env, id, 'e') });
    await until('the eraser after the release', async () => (await state(s)).tool === 'eraser');
    assert.deepEqual(await entries(s), ['Brush stroke']);
    assert.deepEqual([await hex(s, 60, 100), await hex(s, 340, 100)], ['#0000ff', '#0000ff'], 'the whole stroke');

    // "b" comes before the eraser's press: the press still erases, then the brush is the tool.
    await heldDrag(s, id, 100, 150, 250, { beforePress: true, after: () => key(env, id, 'b') });
    await until('the erase', async () => (await entries(s)).length === 2);
    assert.deepEqual(await entries(s), ['Brush stroke', 'Erase']);
    await until('the brush after the release', async () => (await state(s)).tool === 'brush');
    assert.deepEqual([(await pixel(s, 200, 100)).alpha, await hex(s, 60, 100)], [0, '#0000ff'], 'erased there only');

    // Escape right after the release: the stroke is kept whole, then Escape picks the hand.
    await heldDrag(s, id, 150, 50, 350, { after: () => key(env, id, 'Escape') });
    await until('the hand after the release', async () => (await state(s)).tool === 'pan');
    assert.deepEqual(await entries(s), ['Brush stroke', 'Erase', 'Brush stroke']);
    assert.deepEqual([await hex(s, 60, 150), await hex(s, 340, 150)], ['#0000ff', '#0000ff'], 'the whole stroke');

    // A whole-layer move with "b" in it: a "Move layer" step, by the whole drag.
    await call(s.client, 'layer', { action: 'add' });
    await call(s.client, 'draw_shape', { shape: 'rect', x: 20, y: 200, width: 20, height: 20, color: '#00ff00' });
    await call(s.client, 'select_tool', { tool: 'move' });
    await heldDrag(s, id, 210, 30, 130, { after: () => key(env, id, 'b') });
    await until('the brush after the move', async () => (await state(s)).tool === 'brush');
    assert.deepEqual((await entries(s)).slice(-2), ['Rectangle', 'Move layer']);
    assert.deepEqual([await hex(s, 130, 210), await hex(s, 30, 210)], ['#00ff00', '#ffffff']);

    // An agent's line lands between the press being sent and its arrival: the press is not
    // used (it was made with the brush), and the person is told.
    await call(s.client, 'layer', { action: 'select', index: 0 });
    const before = await entries(s);
    const line = "window.__osselpaint.call('draw_line', { points: [[50, 20], [350, 20]], color: '#ff0000', size: 4 });";
    await heldDrag(s, id, 260, 50, 350, { beforePress: true, then: line });
    // A later drag, with the line tool the agent left: once it is drawn, the page has had the
    // first drag's release too.
    await heldDrag(s, id, 290, 50, 350, {});
    await until('the second drag', async () => (await hex(s, 200, 290)) === '#ff0000');
    assert.deepEqual(await entries(s), [...before, 'Line', 'Line'], "the agent's line and the second drag only");
    assert.equal(await hex(s, 200, 260), '#ffffff', 'the first press drew nothing');
    assert.equal(await js(s, "return document.getElementById('status-msg').textContent"),
      "The press in the window was not used: it was made before the agent's draw_line changed the tool; " +
      'the tool is now Line, colour #ff0000 — press again to go on');
    await screenshot(env, id, 'keys-after-release.png');
  } finally {
    await s.close().finally(() => Promise.all(gates.map((gate) => gate.close())));
  }
});
