// An agent's long stroke: 20,000 random points at size 250 on 4096 × 4096, as before (all in
// one go, the preview, cursor and status following every point) and as now (in slices with the
// thread given back between them; also in one slice, to show what the pauses cost). Beside each:
// the longest the page's thread was held, from a timer chain that runs whenever it is free.
// The old way takes many minutes, so it draws for BEFORE_S seconds (default 30) and the whole
// stroke's time is extrapolated from its rate, as is the one-slice case's (ONE_SLICE_S, default
// 60); FULL=1 in the page's query draws them all.
// Run: tests/tools/with-display.sh build/src/osselpaint-page-tests --bench --module long-stroke
import { shellPage } from '../../tests/webview/shell/fixture.js';
import { runGesture, simulateGesture } from '../../src/automation/gesture.js';
import { heldWatch } from './held.js';

const SIDE = 4096;
const POINTS = 20_000;
const SIZE = 250;

function randomPoints(n) {
  let seed = 12345;
  const next = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
  return Array.from({ length: n }, () => ({ x: next() * SIDE, y: next() * SIDE }));
}

const finish = (app) => app.compositor.renderer.getContext().finish();

export async function run(report) {
  const { app, hooks, unmount } = shellPage();
  const query = new URLSearchParams(location.search);
  const beforeMs = query.get('FULL') ? Infinity : 1000 * Number(query.get('BEFORE_S') || 30);
  const oneSliceMs = query.get('FULL') ? Infinity : 1000 * Number(query.get('ONE_SLICE_S') || 60);
  try {
    app.newDocument(SIDE, SIDE);
    app.state.size = SIZE;
    app.setColor({ r: 0.8, g: 0.1, b: 0.2, a: 1 });
    app.renderNow();
    finish(app);
    const points = randomPoints(POINTS);

    async function measure(label, draw) {
      const held = heldWatch();
      const t0 = performance.now();
      const used = await draw();
      const longest = held();
      finish(app);
      const ms = performance.now() - t0;
      const whole = used < POINTS ? `; the whole stroke at this rate: ${((ms * POINTS) / used / 1000).toFixed(0)} s` : '';
      report(`${label}: ${used} of ${POINTS} points in ${(ms / 1000).toFixed(2)} s (${(ms / used).toFixed(2)} ms a point${whole}); ` +
        `thread held at most ${longest.toFixed(0)} ms while drawing`);
      app.history.undo();
      app.renderNow();
      finish(app);
    }

    await measure('before: all in one go, preview after every point', async () => {
      const end = performance.now() + beforeMs;
      return simulateGesture(app, hooks, 'brush', points, { stop: () => performance.now() >= end });
    });
    await measure('now: in slices of 250 ms, the thread given back between them', async () =>
      (await runGesture(app, hooks, 'brush', points)).used);
    await measure('now, in one slice (no pauses)', async () => {
      const end = performance.now() + oneSliceMs;
      return (await runGesture(app, hooks, 'brush', points, { sliceMs: Infinity, stop: () => performance.now() >= end })).used;
    });
  } finally {
    unmount();
  }
}
