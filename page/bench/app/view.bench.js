// View changes on a big document: a wheel-zoom notch and a scroll step, timed from the change to
// the second frame after it (the first frame that can show it has then been presented).
import { fixtureApp } from '../../tests/webview/app/fixture.js';

const LAYERS = 10;
const frame = () => new Promise((r) => requestAnimationFrame(r));
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

export async function run(report) {
  const app = fixtureApp();
  for (const [w, h] of [[1024, 704], [4096, 4096]]) {
    app.newDocument(w, h);
    for (let i = 1; i < LAYERS; i++) app.addLayer();
    app.renderNow();
    await frame();
    await frame();
    const S = app.stage.getBoundingClientRect();
    const anchor = { clientX: S.left + S.width / 2 + 37, clientY: S.top + S.height / 2 - 21 };
    const notches = [];
    for (let i = 0; i < 12; i++) {
      const t0 = performance.now();
      app.setZoom(app.getZoom() * (i < 6 ? 1.1 : 1 / 1.1), anchor);
      await frame();
      await frame();
      notches.push(performance.now() - t0);
    }
    const gl = app.compositor.renderer.getContext();
    const px = new Uint8Array(4);
    const redraws = [];
    for (let i = 0; i < 12; i++) {
      const t0 = performance.now();
      app.renderNow();
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
      redraws.push(performance.now() - t0);
    }
    report(`view ${w}x${h}: a frame with nothing changed (the screen pass alone) ${median(redraws).toFixed(1)} ms`);
    app.setZoom(1);
    await frame();
    const scrolls = [];
    for (let i = 0; i < 12; i++) {
      const t0 = performance.now();
      app.stage.scrollTop += i < 6 ? 40 : -40;
      await frame();
      await frame();
      scrolls.push(performance.now() - t0);
    }
    report(`view ${w}x${h} ${LAYERS} layers: wheel-zoom notch ${median(notches).toFixed(1)} ms (median of 12, max ${Math.max(...notches).toFixed(1)}); scroll step at 100 % ${median(scrolls).toFixed(1)} ms (max ${Math.max(...scrolls).toFixed(1)}); two frames with no change take about 33 ms`);
  }
  app.newDocument(1024, 704);
}
