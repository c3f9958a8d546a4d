// The keyboard after the mouse, in the real window: once a click has moved the focus, the
// web view no longer counts focus moved by the menu keys as keyboard focus, so the menus must
// show their focused entry another way; and a slider dragged with the mouse must not keep the
// keys from the shortcuts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { STARTS_MS, screenshot, sleep, waitForWindows, withOwnDisplay, x } from './lib/host.mjs';
import { call, httpSession, parsed } from './lib/mcp.mjs';

const highlight = [43, 111, 146];
const bar = [30, 33, 39];
const close = (actual, expected) => actual.every((v, i) => Math.abs(v - expected[i]) <= 3);

async function pixels(env, file, points) {
  const format = points.map(([px, py]) => `%[pixel:p{${px},${py}}]`).join(' ');
  const text = await x('convert', [file, '-format', format, 'info:'], env);
  // An all-grey picture (the window before the page paints) is reported as grey levels.
  const found = [...text.matchAll(/(\d+),(\d+),(\d+)|gray\((\d+)\)/g)].map((m) =>
    m[4] !== undefined ? [m[4], m[4], m[4]].map(Number) : m.slice(1, 4).map(Number),
  );
  assert.equal(found.length, points.length, `pixels read from ${text}`);
  return found;
}

// Runs act, then looks (a few times, the page may be slow to draw on a busy machine) until
// seen() holds; tries again from act when it does not. Without a window manager the keyboard
// reaches the window only once it has the focus, and the page may still be starting.
async function until(what, act, seen, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    await act();
    for (let look = 0; look < 8; look++) {
      await sleep(250);
      if (await seen()) return;
    }
  }
  assert.fail(what);
}

const key = (env, id, name) => x('xdotool', ['key', '--window', id, name], env);

test('after a click, Alt+F and ArrowDown highlight the focused File entry; after a slider drag, letters pick tools', async () => {
  await withOwnDisplay(async ({ env, start }) => {
    const app = start([]);
    const [id] = await waitForWindows(env, 1);
    const brushButton = ['37', '110'];
    let shot = null;
    await until('the focused "Open image…" entry never showed highlighted (see the screenshot)', async () => {
      await x('xdotool', ['mousemove', '--window', id, ...brushButton, 'click', '1'], env);
      await x('xdotool', ['windowfocus', id], env);
      for (const name of ['Escape', 'alt+f', 'Down']) await key(env, id, name);
    }, async () => {
      shot = await screenshot(env, id, 'keyboard-after-click-file-menu.png');
      const [newEntry, openEntry] = await pixels(env, shot, [[10, 46], [10, 77]]);
      return close(openEntry, highlight) && !close(newEntry, highlight);
    }, 100000);
    await key(env, id, 'Escape');

    // The Flow slider's track, away from the dragged Size slider: its group hides when "m"
    // picks the move tool, leaving the bar's own colour.
    const flowTrack = [520, 550, 580].map((px) => [px, 47]);
    await until('"m" after a drag of the Size slider did not pick the move tool', async () => {
      await key(env, id, 'b');
      await x('xdotool', ['mousemove', '--window', id, '67', '47', 'mousedown', '1'], env);
      await x('xdotool', ['mousemove', '--window', id, '110', '47'], env);
      await x('xdotool', ['mouseup', '1'], env);
      await sleep(300);
      await key(env, id, 'm');
    }, async () => {
      shot = await screenshot(env, id, 'keyboard-after-drag-move-tool.png');
      return (await pixels(env, shot, flowTrack)).every((p) => close(p, bar));
    }, 50000);
    assert.equal(app.child.exitCode, null, `still running (stderr: ${app.out.stderr})`);
  });
});

// A choice from a drop-down's list with the mouse, in the real window: the list is the web view's
// own menu window, one entry a row. The next letter picks a tool and leaves the choice alone; a
// drop-down changed with the keys keeps the focus.
const visibleWindows = async (env) => (await x('xdotool', ['search', '--onlyvisible', '--name', '.*'], env)).split('\n').filter(Boolean);

async function windowBox(env, id) {
  const info = await x('xwininfo', ['-id', id], env);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
  return { left: num('Absolute upper-left X'), top: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
}

test('after a mouse choice from the blend mode or brush style drop-down, letters pick tools and change nothing', async () => {
  const s = await httpSession();
  const { env } = s;
  try {
    const [id] = await waitForWindows(env, 1, STARTS_MS, '^Untitled — Ossel Paint$');
    const js = async (code) => parsed(await call(s.client, 'run_js', { code })).result;
    const state = async () => parsed(await call(s.client, 'get_state'));
    const centre = (sel) => js(`const r = document.querySelector(${JSON.stringify(sel)}).getBoundingClientRect();
      return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`);
    const blend = async () => (await state()).layers[0].blend_mode;
    const cases = [
      // drop-down, entries in its list, the entry chosen, what it reads, the key then, the tool it picks
      ['#layer-blend', 12, 2, blend, 'm', 'move'],
      ['#brush-style', 2, 1, async () => (await state()).options.brush_style, 'e', 'eraser'],
      ['#layer-blend', 12, 4, blend, 'e', 'eraser'],
    ];
    await x('xdotool', ['windowfocus', '--sync', id], env);
    for (const [sel, entries, entry, read, letter, picked] of cases) {
      await call(s.client, 'select_tool', { tool: 'brush' });
      const [cx, cy] = await centre(sel);
      const before = await read();
      const others = new Set(await visibleWindows(env));
      // The click opens the list; its window is the one that was not there before.
      let list = null;
      await until(`the list of ${sel} to open`, async () => {
        if (!list) await x('xdotool', ['mousemove', '--window', id, String(cx), String(cy), 'click', '1'], env);
      }, async () => {
        list = (await visibleWindows(env)).find((w) => !others.has(w)) ?? null;
        return list !== null;
      }, 60000);
      const box = await windowBox(env, list);
      const row = box.height / entries;
      await x('xdotool', ['mousemove', String(box.left + Math.round(box.width / 2)), String(box.top + Math.round(row * (entry + 0.5))), 'click', '1'], env);
      await until(`the choice in ${sel} to land`, async () => {}, async () => (await read()) !== before, 60000);
      const chosen = await read();
      await until(`"${letter}" after ${sel} to pick ${picked}`, () => key(env, id, letter),
        async () => (await state()).tool === picked, 60000).catch(async (err) => {
        // Where the letters went instead, for the one who reads the failure.
        const focus = await js('const a = document.activeElement; return a ? a.id || a.tagName : null');
        await screenshot(env, id, `keyboard-after-choice-${sel.slice(1)}-failed.png`);
        throw new Error(`${err.message}: the focus was on ${focus}, and ${sel} reads ${await read()}`);
      });
      assert.equal(await read(), chosen, `"${letter}" left ${sel} as chosen`);
      await screenshot(env, id, `keyboard-after-choice-${sel.slice(1)}.png`);
    }
    // Focused and changed with the keys: the drop-down keeps the focus.
    const value = Number(await js(`document.getElementById('layer-blend').focus(); return document.getElementById('layer-blend').value`));
    await key(env, id, 'Down');
    await until('the focused drop-down to take the key', async () => {}, async () =>
      (await js(`return [document.activeElement.id, document.getElementById('layer-blend').value]`)).join() === `layer-blend,${value + 1}`, 30000);
    assert.equal(s.app.child.exitCode, null, `still running (stderr: ${s.app.out.stderr})`);
  } finally {
    await s.close();
  }
});
