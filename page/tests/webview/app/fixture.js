// One App on a small page of its own, shared by the tool and App tests (a web view allows only a
// few WebGL contexts). Each test starts from app.newDocument().
import { startApp } from '../../../src/app/start.js';

const MARKUP = `
<main id="stage" style="position:fixed; left:0; top:0; width:800px; height:600px; overflow:auto; overflow-anchor:none">
  <div id="stage-content" style="position:relative">
    <div id="doc-wrapper" style="position:absolute">
      <canvas id="gl-canvas" style="display:block; image-rendering:pixelated"></canvas>
      <canvas id="ants-canvas" style="position:absolute; pointer-events:none"></canvas>
      <canvas id="overlay-canvas" style="position:absolute; touch-action:none"></canvas>
    </div>
  </div>
</main>
<footer style="position:fixed; left:0; top:610px">
  <span id="status-doc"></span> <span id="status-pos"></span> <span id="status-zoom"></span> <span id="status-msg"></span>
  <input id="color-input" type="color"> <input id="alpha-input" type="range" min="0" max="1" step="0.01">
  <span id="color-swatch"></span> <span id="readout-hex"></span> <span id="readout-rgb"></span>
</footer>`;

let shared = null;
// What start-up produced, before any test changed it.
export let startup = null;

export function fixtureApp() {
  if (shared) return shared;
  const host = document.createElement('div');
  host.id = 'app-fixture';
  host.innerHTML = MARKUP;
  document.body.appendChild(host);
  shared = startApp(document);
  const c = shared.compositor;
  const px = c.readPixels(shared.layers[0].target);
  startup = {
    size: [c.width, c.height],
    names: shared.layers.map((l) => l.name),
    corners: [0, px.length - 4].map((i) => Array.from(px.subarray(i, i + 4))),
    status: document.getElementById('status-doc').textContent,
    zoom: shared.zoom,
    entries: shared.history.timeline().entries.length,
  };
  return shared;
}

// A fresh document at zoom 1 with the canvas's top-left on whole viewport pixels, so client
// coordinates of pointer events map to whole document pixels.
export function freshDocument(w = 200, h = 100, background = 'white') {
  const app = fixtureApp();
  app.newDocument(w, h, { background });
  app.setZoom(1);
  app.toolManager.select('brush');
  app.toolManager.abortPointer();
  Object.assign(app.state, { size: 24, hardness: 0.7, flow: 1, fillTolerance: 32, fillMode: 'contiguous', brushStyle: 'smooth' });
  app.setColor({ r: 0.227, g: 0.627, b: 1, a: 1 });
  return app;
}

export const bytesOf = (app, layer = app.activeLayer()) => app.compositor.readPixels(layer.target);

// Premultiplied RGBA of document pixel (x, y) (y down) from a bottom-row-first readback.
export function pixelAt(app, bytes, x, y) {
  const i = ((app.compositor.height - 1 - y) * app.compositor.width + x) * 4;
  return Array.from(bytes.subarray(i, i + 4));
}

export const labels = (app) => app.history.timeline().entries;

function clientPoint(app, p) {
  const R = document.getElementById('gl-canvas').getBoundingClientRect();
  return {
    clientX: R.left + (p.x / app.compositor.width) * R.width,
    clientY: R.top + (p.y / app.compositor.height) * R.height,
  };
}

// Real pointer events on the overlay: press at the first point, moves through the rest, release
// at the last (unless release is false).
export function pointer(app, type, p, extra = {}) {
  const overlay = document.getElementById('overlay-canvas');
  const init = { bubbles: true, cancelable: true, pointerId: 1, button: 0, buttons: 1, isPrimary: true, ...clientPoint(app, p), ...extra };
  overlay.dispatchEvent(new PointerEvent(type, init));
}

export function drag(app, points, { release = true, shiftKey = false } = {}) {
  pointer(app, 'pointerdown', points[0], { shiftKey });
  for (const p of points.slice(1)) pointer(app, 'pointermove', p, { shiftKey });
  if (release) pointer(app, 'pointerup', points[points.length - 1], { shiftKey, buttons: 0 });
}
