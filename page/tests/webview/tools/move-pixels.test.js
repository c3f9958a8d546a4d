// The pixels a selection move shows and drops, against the way they were first made: the layer
// copied, the selected pixels erased, the lifted ones drawn over shifted, one pass each.
import * as THREE from 'three';
import { test, assert } from '../../harness.js';
import { eraseSelectionPixels, selectionEraseTexture } from '../../../src/clipboard/region.js';
import { freshDocument, bytesOf } from '../app/fixture.js';

const W = 40;
const H = 28;

// The lifted draw of those three passes: a quad over the lifted box, shifted, drawn "over".
const liftedQuadFragment = /* glsl */ `
uniform sampler2D uLayer;
uniform sampler2D uMask;
uniform float uUseMask;
uniform vec4 uSel;
uniform vec4 uBox;
uniform float uHeight;
uniform vec2 uShift;
vec4 lifted(ivec2 t) {
  t = clamp(t, ivec2(uBox.xy), ivec2(uBox.zw) - 1);
  vec4 c = texelFetch(uLayer, t, 0);
  float keep = step(0.5 / 255.0, c.a);
  if (uUseMask > 0.5) {
    ivec2 m = ivec2(t.x - int(uSel.x), int(uHeight) - 1 - t.y - int(uSel.y));
    keep *= step(0.5 / 255.0, texelFetch(uMask, m, 0).r);
  }
  return c * keep;
}
void main() {
#ifdef WHOLE
  vec2 t = gl_FragCoord.xy - uShift;
  vec4 c = texture2D(uLayer, t / vec2(textureSize(uLayer, 0)));
  float keep = step(0.5 / 255.0, c.a);
  if (uUseMask > 0.5) keep *= step(0.5 / 255.0, texture2D(uMask, vec2(t.x - uSel.x, uHeight - t.y - uSel.y) / uSel.zw).r);
  gl_FragColor = c * keep;
#else
  vec2 s = gl_FragCoord.xy - uShift - 0.5;
  ivec2 i = ivec2(floor(s));
  vec2 f = s - floor(s);
  vec4 bottom = mix(lifted(i), lifted(i + ivec2(1, 0)), f.x);
  vec4 top = mix(lifted(i + ivec2(0, 1)), lifted(i + ivec2(1, 1)), f.x);
  gl_FragColor = mix(bottom, top, f.y);
#endif
}
`;

const placedVertex = /* glsl */ `
void main() { gl_Position = projectionMatrix * viewMatrix * modelMatrix * vec4(position, 1.0); }
`;

function quadMaterial(whole) {
  const m = new THREE.ShaderMaterial({
    vertexShader: placedVertex,
    fragmentShader: liftedQuadFragment,
    uniforms: {
      uLayer: { value: null }, uMask: { value: null }, uUseMask: { value: 0 }, uSel: { value: new THREE.Vector4() },
      uBox: { value: new THREE.Vector4() }, uHeight: { value: 1 }, uShift: { value: new THREE.Vector2() },
    },
    depthTest: false,
    depthWrite: false,
    side: THREE.DoubleSide,
    blending: THREE.CustomBlending,
    blendEquation: THREE.AddEquation,
    blendSrc: THREE.OneFactor,
    blendDst: THREE.OneMinusSrcAlphaFactor,
    blendEquationAlpha: THREE.AddEquation,
    blendSrcAlpha: THREE.OneFactor,
    blendDstAlpha: THREE.OneMinusSrcAlphaFactor,
  });
  if (whole) m.defines = { WHOLE: 1 };
  return m;
}

// The layer with `sel` moved by (dx, dy), made in those three passes into a target of its own.
function threePasses(app, layer, sel, dx, dy) {
  const { compositor: c, brushEngine: engine } = app;
  const target = c.makeTarget(W, H);
  c.blit(layer.target.texture, target);
  eraseSelectionPixels(engine, { target }, sel);
  const eraseTex = selectionEraseTexture(sel);
  const box = { x: sel.x, y: sel.y, w: Math.min(sel.w, W - sel.x), h: Math.min(sel.h, H - sel.y) };
  const whole = Number.isInteger(dx) && Number.isInteger(dy);
  const mat = quadMaterial(whole);
  const u = mat.uniforms;
  u.uLayer.value = layer.target.texture;
  u.uMask.value = eraseTex;
  u.uUseMask.value = sel.mask ? 1 : 0;
  u.uSel.value.set(sel.x, sel.y, sel.w, sel.h);
  u.uBox.value.set(box.x, H - box.y - box.h, box.x + box.w, H - box.y);
  u.uHeight.value = H;
  u.uShift.value.set(dx, -dy);
  engine._place(mat, target, box.x + dx + box.w / 2, box.y + dy + box.h / 2, box.w, box.h, 0);
  const bytes = c.readPixels(target);
  mat.dispose();
  eraseTex.dispose();
  c.releaseTarget(target);
  return bytes;
}

// Premultiplied pixels of every kind: clear, faint, half and opaque, in no order.
function noisyPixels() {
  const bytes = new Uint8Array(W * H * 4);
  let seed = 12345;
  const next = () => {
    seed = (seed * 1103515245 + 12345) >>> 0;
    return seed >>> 16;
  };
  for (let i = 0; i < W * H; i++) {
    const a = [0, 255, 255, next() & 255, 1 + (next() & 15), 128][next() % 6];
    for (let k = 0; k < 3; k++) bytes[i * 4 + k] = a ? next() % (a + 1) : 0;
    bytes[i * 4 + 3] = a;
  }
  return bytes;
}

// A ring with a notch, in a box that is not the document's.
function ringSelection() {
  const x = 5;
  const y = 4;
  const w = 19;
  const h = 15;
  const mask = new Uint8Array(w * h);
  for (let j = 0; j < h; j++) {
    for (let i = 0; i < w; i++) {
      const d = Math.hypot(i - w / 2 + 0.5, j - h / 2 + 0.5);
      if (d < 7.5 && d > 2.5 && !(i > 12 && j > 5 && j < 9)) mask[j * w + i] = 255;
    }
  }
  return { x, y, w, h, mask, outline: [], source: 'lasso' };
}

// Another shape in the ring's very box: a mask of the same size that is not the ring's.
function wedgeSelection() {
  const ring = ringSelection();
  const mask = new Uint8Array(ring.w * ring.h);
  for (let j = 0; j < ring.h; j++) {
    for (let i = 0; i < ring.w; i++) if (i < j + 4) mask[j * ring.w + i] = 255;
  }
  return { ...ring, mask };
}

const RECT = { x: 9, y: 7, w: 13, h: 10, mask: null, outline: [], source: 'rect' };

// Whole and half pixels, quarter pixels, and drops that run off each edge of the document.
const OFFSETS = [[3, 2], [-4, 1], [2.5, -1.5], [0.5, 0.5], [1.25, 3.75], [-0.75, -2.25], [27, 16], [24.5, 13.5], [-12, -9.5]];

test('a selection move shows and drops the pixels the copy, erase and shifted draw made, byte for byte', () => {
  const app = freshDocument(W, H, 'none');
  const layer = app.activeLayer();
  app.compositor.writePixels(layer.target, noisyPixels());
  const move = app.toolManager.tools.move;
  const start = { x: 15, y: 12 };
  const before = bytesOf(app, layer);
  const faults = [];
  // The wedge follows the ring in the same box: its press must not move the ring's shape. Its
  // edge lays translucent lifted pixels over unselected ones, where the move's one pass rounds its
  // "over" in the shader and the reference's blend unit rounds its own way: a level apart at most.
  for (const [shape, sel, tolerance] of [['ring', ringSelection(), 0], ['wedge', wedgeSelection(), 1], ['rectangle', RECT, 0]]) {
    for (const [dx, dy] of OFFSETS) {
      const what = `${shape} by (${dx}, ${dy})`;
      app.selection = sel;
      const expected = threePasses(app, layer, sel, dx, dy);
      const end = { x: start.x + dx, y: start.y + dy };
      move.onDown(start);
      move.onMove(end, {}, true);
      app.renderNow();
      assert.equal(layer.previewTexture, layer.previewTarget.texture, `${what}: the frame shows the preview`);
      const shown = app.compositor.readPixels(layer.previewTarget);
      move.onUp(end);
      const dropped = bytesOf(app, layer);
      assert.notEqual(dropped.join(), before.join(), `${what} moved pixels`);
      for (const [name, got] of [['frame', shown], ['drop', dropped]]) {
        let first = -1;
        let count = 0;
        for (let i = 0; i < got.length; i++) {
          if (Math.abs(got[i] - expected[i]) > tolerance) {
            count++;
            if (first < 0) first = i;
          }
        }
        if (count) {
          const p = first >> 2;
          faults.push(`${what}, ${name}: ${count} bytes differ, first at (${p % W}, ${H - 1 - Math.floor(p / W)}) ` +
            `${Array.from(got.subarray(p * 4, p * 4 + 4))} for ${Array.from(expected.subarray(p * 4, p * 4 + 4))}`);
        }
      }
      assert.ok(app.history.undo(), `${what} undone`);
    }
  }
  app.selection = null;
  assert.deepEqual(faults, []);
});
