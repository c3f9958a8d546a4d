// One compositor and one brush engine on a canvas of their own, shared by the engine
// tests and benchmarks (a web view allows only a few WebGL contexts).
import { Compositor } from '../../../src/engine/compositor.js';
import { BrushEngine } from '../../../src/engine/brush-engine.js';
import { Layer } from '../../../src/engine/layer.js';

let shared = null;

export function gpu() {
  if (shared) return shared;
  const canvas = document.createElement('canvas');
  canvas.id = 'engine-test-canvas';
  document.body.appendChild(canvas);
  const compositor = new Compositor(canvas, 64, 64);
  const engine = new BrushEngine(compositor);
  shared = { canvas, compositor, engine };
  return shared;
}

// A fresh document of w × h with `count` layers; the previous test's layers are disposed.
let live = [];
export function documentOf(w, h, count = 1) {
  const { compositor } = gpu();
  for (const l of live) l.dispose();
  compositor.resize(w, h);
  live = Array.from({ length: count }, () => new Layer(compositor));
  return live;
}

// Premultiplied bytes of a straight colour (0..255 channels).
export function premul(r, g, b, a) {
  const k = a / 255;
  return [Math.round(r * k), Math.round(g * k), Math.round(b * k), a];
}

// A w × h buffer, bottom row first, from fn(x, docY) → [r, g, b, a] premultiplied.
export function pixelsOf(w, h, fn) {
  const out = new Uint8Array(w * h * 4);
  for (let docY = 0; docY < h; docY++) {
    for (let x = 0; x < w; x++) {
      out.set(fn(x, docY), ((h - 1 - docY) * w + x) * 4);
    }
  }
  return out;
}

// The four bytes of document pixel (x, docY) in a bottom-first readback.
export function at(pixels, w, h, x, docY) {
  const i = ((h - 1 - docY) * w + x) * 4;
  return Array.from(pixels.subarray(i, i + 4));
}

// The canvas's pixels right after a frame (alpha is always 255 on this canvas).
export function readCanvas(compositor) {
  const gl = compositor.renderer.getContext();
  compositor.renderer.setRenderTarget(null);
  const out = new Uint8Array(compositor.width * compositor.height * 4);
  gl.readPixels(0, 0, compositor.width, compositor.height, gl.RGBA, gl.UNSIGNED_BYTE, out);
  return out;
}
