// The wait of a person who starts a brush stroke, in the live window: from the button press
// (XTest) to the first changed screen pixel under the pointer, read back from the X server, on a
// document of ten painted layers. Cases: a fresh layer added on top (once the window is idle),
// the second stroke on it, a switch to layer 4 with the press at once and 0.3 s later, and back
// on the top layer at once. Beside each, from the same press: when the page's pointerdown
// event began and was handled and when the frame that drew the segment had finished (after gl.finish).
// The switches are cues: the press helper waits for a still screen first, then the switch is made
// and the press comes at the moment named (at once, or 0.3 s after the switch answered); the
// helper's lateness past that moment is printed beside.
// Run: cd tests/e2e && node bench/first-stroke.bench.mjs  (SIDES=4096 for one size only)
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { resolve } from 'node:path';
import { promisify } from 'node:util';
import { call, parsed, stdioSession } from '../lib/mcp.mjs';
import { waitForWindows, x } from '../lib/host.mjs';

const run = promisify(execFile);
const pressWatch = process.env.OSSEL_X_PRESS_WATCH || resolve('../../build/tests/x-press-watch');
const SIDES = (process.env.SIDES || '1024x704,4096x4096').split(',').map((s) => s.split('x').map(Number));
const RUNS = Number(process.env.RUNS || 3);
const LAYERS = 10;

const js = async (client, code) => parsed(await call(client, 'run_js', { code })).result;

// A document of w × h with ten painted layers in several blend modes (layer 4, painted on below,
// in Normal, where a stroke shows over white); the brush picked.
const setUp = (w, h) => `
  const A = window.__app;
  A.newDocument(${w}, ${h});
  for (let i = 1; i < ${LAYERS}; i++) {
    const layer = A.addLayer();
    layer.blendMode = i === 3 ? 0 : [1, 2, 3][i % 3];
    layer.opacity = 0.8;
    A.brushEngine.fillRect(layer, i * ${w} / 40, i * ${h} / 40, ${w} / 2, ${h} / 2, { r: i / ${LAYERS}, g: 0.3, b: 0.6, a: 0.7 });
  }
  A.toolManager.select('brush');
  A.state.size = Math.round(${w} / 60);
  A.renderNow();
  return A.layers.length;`;

// Waits until the page draws no more frames of its own (the idle work after a change is done).
const SETTLE = `
  const A = window.__app;
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  for (let i = 0; i < 200; i++) {
    await frame();
    // (A build without framePending: until the flattening below the active layer is made.)
    if (A.framePending ? !A.framePending() : A.compositor._belowMatches(A.activeIndex)) break;
  }
  const R = document.getElementById('gl-canvas').getBoundingClientRect();
  return { left: R.left, top: R.top, width: R.width, height: R.height };`;

// Notes, for the next press, when the app's pointerdown handler was done and when the frame after
// it had finished drawing, on the wall clock (this listener and its frame callback come after
// the app's own).
const WATCH = `
  const A = window.__app;
  const gl = A.compositor.renderer.getContext();
  const seen = window.__pressSeen = {};
  window.addEventListener('pointerdown', () => (seen.began = performance.timeOrigin + performance.now()), { once: true, capture: true });
  document.getElementById('overlay-canvas').addEventListener('pointerdown', (e) => {
    seen.handled = performance.timeOrigin + performance.now();
    requestAnimationFrame(() => {
      gl.finish();
      seen.drawn = performance.timeOrigin + performance.now();
    });
  }, { once: true });
  return true;`;

const SEEN = `return window.__pressSeen;`;

// cue, when given, makes the change the press follows and answers the moment of the press (ms
// since the epoch); without one the press comes once the screen there is still.
async function press(s, screen, doc, k, cue = null) {
  // Each press at a fresh place, so that the watched pixels change colour.
  const col = k % 6;
  const row = Math.floor(k / 6);
  const dx = doc.w * (0.55 + 0.06 * col);
  const dy = doc.h * (0.12 + 0.08 * (row % 10));
  const at = [Math.round(screen.x + doc.left + (dx / doc.w) * doc.width), Math.round(screen.y + doc.top + (dy / doc.h) * doc.height)];
  await js(s.client, `window.__app.setColor(${['{ r: 1, g: 0, b: 0, a: 1 }', '{ r: 0, g: 0.9, b: 0.2, a: 1 }', '{ r: 0.1, g: 0.2, b: 1, a: 1 }'][k % 3]}); return 1;`);
  await js(s.client, WATCH);
  let stdout;
  if (!cue) {
    ({ stdout } = await run(pressWatch, [String(at[0]), String(at[1]), '30'], { env: s.env }));
  } else {
    const helper = spawn(pressWatch, ['--on-cue', String(at[0]), String(at[1]), '30'], { env: s.env, stdio: ['pipe', 'pipe', 'inherit'] });
    const ended = once(helper, 'exit');
    const lines = createInterface({ input: helper.stdout })[Symbol.asyncIterator]();
    const ready = await lines.next();
    if (ready.value !== 'ready') throw new Error(`the press helper did not get ready: ${ready.value}`);
    helper.stdin.end(`go ${await cue()}\n`);
    stdout = (await lines.next()).value;
    const [code] = await ended;
    if (code !== 0) throw new Error(`the press helper ended with ${code}`);
  }
  const watched = JSON.parse(stdout);
  const shown = watched.firstPixelMs;
  if (process.env.VERBOSE) console.log(stdout.trim(), at);
  const seen = await js(s.client, SEEN);
  return {
    shown, late: watched.lateMs, began: seen.began - watched.pressedAt, handled: seen.handled - watched.pressedAt, drawn: seen.drawn - watched.pressedAt,
  };
}

// The switch, then the moment of the press: `after` ms past the switch's answer.
const switchTo = (s, which, after) => async () => {
  await js(s.client, `const A = window.__app; A.setActiveLayer(${which}); return 1;`);
  return Date.now() + after;
};

const f = (v) => (v === null || v === undefined || Number.isNaN(v) ? '—' : `${v.toFixed(0)}`);
const row = (what, r) => `  ${what}: ${r.map((p) => `${f(p.shown)} ms`).join(', ')} ` +
  (r[0].late === undefined ? '' : `(pressed ${r.map((p) => f(p.late)).join(', ')} ms after the moment named) `) +
  `(in the page, from the press: event ${r.map((p) => f(p.began)).join(', ')}, ` +
  `handled ${r.map((p) => f(p.handled)).join(', ')}, ` +
  `frame drawn ${r.map((p) => f(p.drawn)).join(', ')} ms)`;

const s = await stdioSession();
try {
  const [id] = await waitForWindows(s.env, 1, 60000);
  const info = await x('xwininfo', ['-id', id], s.env);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
  const screen = { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y') };
  for (const [w, h] of SIDES) {
    const results = { fresh: [], second: [], lowerAtOnce: [], lowerLater: [], backAtOnce: [] };
    let k = 0;
    for (let r = 0; r < RUNS; r++) {
      await js(s.client, setUp(w, h));
      await js(s.client, `window.__app.layerAction('add'); return 1;`);
      const doc = { w, h, ...(await js(s.client, SETTLE)) };
      results.fresh.push(await press(s, screen, doc, k++));
      await js(s.client, SETTLE);
      results.second.push(await press(s, screen, doc, k++));
      await js(s.client, SETTLE);
      results.lowerAtOnce.push(await press(s, screen, doc, k++, switchTo(s, 'A.layers[3]', 0)));
      await js(s.client, SETTLE);
      results.backAtOnce.push(await press(s, screen, doc, k++, switchTo(s, 'A.layers[A.layers.length - 1]', 0)));
      await js(s.client, SETTLE);
      results.lowerLater.push(await press(s, screen, doc, k++, switchTo(s, 'A.layers[3]', 300)));
      await js(s.client, SETTLE);
    }
    console.log(`${w}×${h}, ${LAYERS} painted layers and a fresh one on top; press to first changed screen pixel (${RUNS} runs):`);
    console.log(row('fresh top layer', results.fresh));
    console.log(row('second stroke on it', results.second));
    console.log(row('switch to layer 4, press at once', results.lowerAtOnce));
    console.log(row('switch to layer 4, press 0.3 s later', results.lowerLater));
    console.log(row('back on the top layer, press at once', results.backAtOnce));
  }
} finally {
  await s.close();
}
