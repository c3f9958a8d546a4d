// The page's one WebGL renderer: makes, clears, copies, reads and writes render
// targets, flattens the layer list with the twelve blend modes and shows the result.
import * as THREE from 'three';
import { blendModeGlsl } from './blend-modes.js';
import { straightInPlace } from './pixels.js';
import { WriteLog } from './write-log.js';
import { BytePool } from './byte-pool.js';
import { freshBytes, freshBytesPrefaulted } from '../core/native-core.js';

// What every readback fails with once the WebGL context is gone (the status bar shows the same).
export const GPU_CONTEXT_LOST = 'GPU context lost — reload the page to continue';

// Values are stored and blended as display values: no linearising anywhere.
THREE.ColorManagement.enabled = false;

export const fullscreenVertexShader = /* glsl */ `
varying vec2 vUv;
void main() {
  vUv = uv;
  gl_Position = vec4(position.xy, 0.0, 1.0);
}
`;

export const copyFragment = /* glsl */ `
uniform sampler2D uTex;
varying vec2 vUv;
void main() { gl_FragColor = texture2D(uTex, vUv); }
`;

// The layers are flattened over transparency, as every reader sees them; the checkerboard or a
// background colour is laid under the result afterwards, a plain "over" (blending the layers onto
// the checkerboard itself would show a Difference layer grey where the document is white).
// Cells of 8 document pixels, anchored bottom-left; the two greys are opaque.
const backgroundGlsl = /* glsl */ `
uniform float uChecker;
uniform vec3 uBackground;
vec4 overBackground(vec4 src, vec2 frag) {
  vec2 cell = floor(frag / 8.0);
  float grey = mod(cell.x + cell.y, 2.0) < 1.0 ? 0.35 : 0.45;
  vec3 bg = uChecker > 0.5 ? vec3(grey) : uBackground;
  return vec4(src.rgb + bg * (1.0 - src.a), 1.0);
}
`;

// 1:1 copy of a document-sized flattening to the canvas over the checkerboard: a texel fetch
// skips the filtering that software GL pays for on every pixel of every frame.
const screenFragment = /* glsl */ `
uniform sampler2D uTex;
${backgroundGlsl}
void main() { gl_FragColor = overBackground(texelFetch(uTex, ivec2(gl_FragCoord.xy), 0), gl_FragCoord.xy); }
`;

// The same, into a target of the document's size (exports over white or the checkerboard).
const placeFragment = screenFragment;

const xformFragment = /* glsl */ `
uniform sampler2D uTex;
uniform mat3 uUvMatrix;
varying vec2 vUv;
void main() {
  vec2 uv = (uUvMatrix * vec3(vUv, 1.0)).xy;
  if (uv.x < 0.0 || uv.y < 0.0 || uv.x > 1.0 || uv.y > 1.0) gl_FragColor = vec4(0.0);
  else gl_FragColor = texture2D(uTex, uv);
}
`;


const blendFragment = /* glsl */ `
uniform sampler2D uDst;
uniform sampler2D uSrc;
uniform float uOpacity;
uniform int uMode;
uniform vec2 uOffsetUv;
varying vec2 vUv;
${blendModeGlsl}
void main() {
  vec4 dst = texture2D(uDst, vUv);
  vec2 suv = vUv - uOffsetUv;
  vec4 src = (suv.x < 0.0 || suv.y < 0.0 || suv.x > 1.0 || suv.y > 1.0) ? vec4(0.0) : texture2D(uSrc, suv);
  src *= uOpacity;
  vec3 cs = src.a > 0.0 ? src.rgb / src.a : vec3(0.0);
  vec3 cb = dst.a > 0.0 ? dst.rgb / dst.a : vec3(0.0);
  vec3 b = blendMode(uMode, cb, cs);
  vec3 csb = cs * (1.0 - dst.a) + b * dst.a;
  float ao = src.a + dst.a * (1.0 - src.a);
  vec3 co = csb * src.a + cb * dst.a * (1.0 - src.a);
  gl_FragColor = vec4(co, ao);
}
`;

// This web view presents a kept drawing buffer into whatever framebuffer is bound when script
// hands control back: a render target left bound at the end of a frame that drew the canvas has
// the canvas's buffer attached in place of its own texture from then on, and reads back every
// later screen frame. So once the draws of a task are done, the canvas is bound again; a
// microtask, because a pass binds its target right before drawing, never across an await.
function rebindCanvasBeforeYielding(renderer) {
  const set = renderer.setRenderTarget.bind(renderer);
  let queued = false;
  const rebind = () => {
    queued = false;
    if (renderer.getRenderTarget() !== null) set(null);
  };
  renderer.setRenderTarget = (target, activeCubeFace, activeMipmapLevel) => {
    set(target, activeCubeFace, activeMipmapLevel);
    if (target !== null && !queued) {
      queued = true;
      queueMicrotask(rebind);
    }
  };
}

export function passMaterial(fragmentShader, uniforms) {
  return new THREE.ShaderMaterial({
    vertexShader: fullscreenVertexShader,
    fragmentShader,
    uniforms,
    depthTest: false,
    depthWrite: false,
    blending: THREE.NoBlending,
  });
}

// What a layer shows: its preview while one is up, else its pixels. Readbacks take the committed
// pixels: a preview (an effect dialog's, a stroke under way, a move being dragged) may yet be
// dropped, and nothing saved, copied or reported may hold what the document never had.
const sourceOf = (layer, committed) => (committed ? layer.target.texture : layer.previewTexture || layer.target.texture);

// Per-layer state seen by the last screen frame, compared field by field so that
// a frame re-blends only what changed. Plain arrays, reused from frame to frame.
class FrameState {
  constructor() {
    this.count = 0;
    this.layer = [];
    this.active = [];
    this.opacity = [];
    this.mode = [];
    this.offX = [];
    this.offY = [];
    this.src = [];
    this.stamp = [];
  }

  // `committed`: the layer as its own pixels hold it, without the preview shown in its place.
  capture(i, layer, log, committed = false) {
    const src = sourceOf(layer, committed);
    this.layer[i] = layer;
    this.active[i] = layer.visible && layer.opacity > 0;
    this.opacity[i] = layer.opacity;
    this.mode[i] = layer.blendMode;
    this.offX[i] = committed ? 0 : layer.previewOffset.x;
    this.offY[i] = committed ? 0 : layer.previewOffset.y;
    this.src[i] = src;
    this.stamp[i] = log.stampOfTexture(src);
  }

  sameSettings(i, o, ignoreSource = false) {
    return this.layer[i] === o.layer[i] && this.active[i] === o.active[i] && this.opacity[i] === o.opacity[i] &&
      this.mode[i] === o.mode[i] && this.offX[i] === o.offX[i] && this.offY[i] === o.offY[i] &&
      (ignoreSource || this.src[i] === o.src[i]);
  }

  same(i, o) {
    return this.sameSettings(i, o) && this.stamp[i] === o.stamp[i];
  }

  copyFrom(o, count) {
    this.count = count;
    // Let go of layers and textures that left the list.
    if (this.layer.length > count) {
      this.layer.length = count;
      this.src.length = count;
    }
    for (let i = 0; i < count; i++) {
      this.layer[i] = o.layer[i];
      this.active[i] = o.active[i];
      this.opacity[i] = o.opacity[i];
      this.mode[i] = o.mode[i];
      this.offX[i] = o.offX[i];
      this.offY[i] = o.offY[i];
      this.src[i] = o.src[i];
      this.stamp[i] = o.stamp[i];
    }
  }

  forget() {
    this.layer.length = 0;
    this.src.length = 0;
    this.count = 0;
  }
}

// Spare document-sized targets kept: a new document of the same size takes its background layer
// and its preview target from them.
export const SPARE_TARGETS = 2;

export class Compositor {
  constructor(canvas, width, height) {
    // The canvas keeps its last frame: frames are drawn only on change, and this web view shows a
    // cleared-after-present buffer one present late, which would leave the last edit (or, at
    // start-up, the whole document) off the screen until the next frame.
    this.renderer = new THREE.WebGLRenderer({ canvas, alpha: false, antialias: false, preserveDrawingBuffer: true });
    this.renderer.outputColorSpace = THREE.LinearSRGBColorSpace;
    this.renderer.toneMapping = THREE.NoToneMapping;
    this.renderer.autoClear = false;
    this.renderer.setPixelRatio(1);
    this._black = new THREE.Color(0, 0, 0);
    this._clearColor = new THREE.Color();
    this.renderer.setClearColor(this._black, 0);

    rebindCanvasBeforeYielding(this.renderer);
    // Once lost, for good: a context given back holds none of the layers' pixels.
    this.lost = false;
    canvas.addEventListener('webglcontextlost', () => {
      this.lost = true;
    });
    this.writes = new WriteLog(this.renderer);
    // Readbacks land in kept arrays where it can; the history hands its dropped snapshots back.
    // A spare is made after the next frame: making one zero-fills it on this thread, which must
    // not hold up the picture or the reply of the step that asked for it.
    const win = canvas.ownerDocument?.defaultView;
    const afterFrame = win ? (fn) => win.requestAnimationFrame(() => win.setTimeout(fn, 0)) : undefined;
    this.bytes = new BytePool({ fresh: freshBytes, ahead: freshBytesPrefaulted(), defer: afterFrame });
    // Document-sized targets let go of (layers of the last document, deleted ones), kept for the
    // next ones: making a large target costs far more on this system than clearing one.
    this._spareTargets = [];
    // The layer that made a preview target last (see Layer.ensurePreviewTarget).
    this.previewOwner = null;

    this.scene = new THREE.Scene();
    this.camera = new THREE.OrthographicCamera(-1, 1, 1, -1, 0, 1);
    this.quad = new THREE.Mesh(new THREE.PlaneGeometry(2, 2));
    this.quad.frustumCulled = false;
    this.scene.add(this.quad);

    this.copyMat = passMaterial(copyFragment, { uTex: { value: null } });
    this.xformMat = passMaterial(xformFragment, { uTex: { value: null }, uUvMatrix: { value: new THREE.Matrix3() } });
    const backgroundUniforms = () => ({ uTex: { value: null }, uChecker: { value: 1 }, uBackground: { value: new THREE.Vector3(1, 1, 1) } });
    this._screenMat = passMaterial(screenFragment, backgroundUniforms());
    this._placeMat = passMaterial(placeFragment, backgroundUniforms());
    this.blendMat = passMaterial(blendFragment, {
      uDst: { value: null },
      uSrc: { value: null },
      uOpacity: { value: 1 },
      uMode: { value: 0 },
      uOffsetUv: { value: new THREE.Vector2() },
    });

    this._ping = null;
    this.width = 0;
    this.height = 0;

    // Screen cache: the last flattened image and the flattening of the layers
    // below the lowest layer that changes (the one being painted).
    this._result = null;
    this._below = null;
    this._belowCount = -1;
    this._belowState = new FrameState();
    this._shown = new FrameState();
    this._now = new FrameState();
    this._screenValid = false;
    // Whether the last frame found nothing to draw (idle work may then take its turn).
    this.frameShowedNothing = false;
    this._canvasStamp = -1;
    this._damage = { x0: 0, y0: 0, x1: 0, y1: 0, empty: true, full: false };
    this._scissor = { x: 0, y: 0, w: 0, h: 0 };
    this._pixelRect = { x: 0, y: 0, w: 1, h: 1 };
    this._flat = { target: null, background: null, stamp: 0, state: new FrameState() };

    this.resize(width, height);
  }

  // A resize to the same size keeps the intermediate targets: only what they held is forgotten.
  resize(width, height) {
    const same = width === this.width && height === this.height;
    this.width = width;
    this.height = height;
    this.renderer.setSize(width, height, false);
    if (!same) {
      if (this._ping) for (const t of this._ping) t.dispose();
      this._ping = null;
      for (const t of this._spareTargets) t.dispose();
      this._spareTargets.length = 0;
    }
    this._dropScreenCache(!same);
    // The first snapshot of a new size then needs no fresh memory.
    this.bytes.prepare(width * height * 4);
  }

  // The two intermediates of multi-layer passes, made when first needed: a document of one layer
  // shows without them.
  get ping() {
    if (!this._ping) this._ping = [this.makeTarget(this.width, this.height), this.makeTarget(this.width, this.height)];
    return this._ping;
  }

  // A target nobody draws into or reads any more: kept for the next makeTarget of the document's
  // size (a few at most), freed otherwise.
  releaseTarget(target) {
    if (!target) return;
    const spares = this._spareTargets;
    if (target.width === this.width && target.height === this.height && spares.length < SPARE_TARGETS &&
        !spares.includes(target)) {
      spares.push(target);
    } else if (!spares.includes(target)) {
      target.dispose();
    }
  }

  // Before work that makes a whole document's worth of new targets: the kept ones would only
  // add to its peak.
  dropSpareTargets() {
    for (const t of this._spareTargets) t.dispose();
    this._spareTargets.length = 0;
  }

  // Before work that replaces every layer: the spares, the intermediates and the screen's cache
  // (a few layers' worth) would only add to its peak; the next frame makes what it needs again.
  dropWorkTargets() {
    this.dropSpareTargets();
    if (this._ping) for (const t of this._ping) t.dispose();
    this._ping = null;
    this._dropScreenCache();
  }

  makeTarget(width, height) {
    const i = this._spareTargets.findIndex((t) => t.width === width && t.height === height);
    if (i >= 0) {
      const [kept] = this._spareTargets.splice(i, 1);
      this.clearTarget(kept);
      return kept;
    }
    const target = new THREE.WebGLRenderTarget(width, height, {
      format: THREE.RGBAFormat,
      type: THREE.UnsignedByteType,
      minFilter: THREE.LinearFilter,
      magFilter: THREE.LinearFilter,
      wrapS: THREE.ClampToEdgeWrapping,
      wrapT: THREE.ClampToEdgeWrapping,
      generateMipmaps: false,
      depthBuffer: false,
      stencilBuffer: false,
    });
    this.clearTarget(target);
    return target;
  }

  clearTarget(target, r = 0, g = 0, b = 0, a = 0) {
    const renderer = this.renderer;
    renderer.setRenderTarget(target);
    // The renderer premultiplies the clear colour by its alpha.
    renderer.setClearColor(this._clearColor.setRGB(r, g, b), a);
    renderer.clear(true, false, false);
    renderer.setClearColor(this._black, 0);
  }

  // Draws `quad` with `material` into `target` (null = canvas). `rect` {x, y, w, h}
  // in target pixels, rows counted from the bottom, limits the pass (scissor).
  fullPass(material, target, rect = null) {
    const renderer = this.renderer;
    this.quad.material = material;
    if (rect) {
      if (target) {
        target.scissor.set(rect.x, rect.y, rect.w, rect.h);
        target.scissorTest = true;
      } else {
        renderer.setScissor(rect.x, rect.y, rect.w, rect.h);
        renderer.setScissorTest(true);
      }
    }
    renderer.setRenderTarget(target);
    this.writes.within(rect);
    renderer.render(this.scene, this.camera);
    this.writes.within(null);
    if (rect) {
      if (target) target.scissorTest = false;
      renderer.setScissorTest(false);
    }
  }

  blit(texture, target, rect = null) {
    this.copyMat.uniforms.uTex.value = texture;
    this.fullPass(this.copyMat, target, rect);
  }

  blitTransform(texture, target, uvMatrix) {
    this.xformMat.uniforms.uTex.value = texture;
    this.xformMat.uniforms.uUvMatrix.value.copy(uvMatrix);
    this.fullPass(this.xformMat, target);
  }

  _blendPass(dstTexture, layer, target, rect, committed = false) {
    const u = this.blendMat.uniforms;
    u.uDst.value = dstTexture;
    u.uSrc.value = sourceOf(layer, committed);
    u.uOpacity.value = layer.opacity;
    u.uMode.value = layer.blendMode;
    if (committed) u.uOffsetUv.value.set(0, 0);
    else u.uOffsetUv.value.set(layer.previewOffset.x / this.width, -layer.previewOffset.y / this.height);
    this.fullPass(this.blendMat, target, rect);
  }

  static shows(layer) {
    return layer.visible && layer.opacity > 0;
  }

  // Whether blending the layer changes anything: a blank source blends to its backdrop exactly in
  // every mode, so a document of mostly new layers costs only the passes of its painted ones.
  _contributes(layer, committed = false) {
    return Compositor.shows(layer) && !this.writes.isBlankTexture(sourceOf(layer, committed));
  }

  // The flattening that readbacks (saves, pictures, copies, picks) are made from: of the committed
  // layers, previews left out (`previews`: as the screen shows them). `rect` {x, y, w, h} (target
  // pixels, rows from the bottom) limits every pass to it: the result holds the flattening there
  // only, with the same pixels as a whole pass.
  composite(layers, { background = 'checker', rect = null, previews = false } = {}) {
    this.requireContext();
    let a = this.ping[0];
    let b = this.ping[1];
    this._clearWithin(a, rect);
    for (const layer of layers) {
      if (!this._contributes(layer, !previews)) continue;
      this._blendPass(a.texture, layer, b, rect, !previews);
      const t = a;
      a = b;
      b = t;
    }
    if (background !== 'checker' && background !== 'white') return a;
    const u = this._placeMat.uniforms;
    u.uTex.value = a.texture;
    u.uChecker.value = background === 'checker' ? 1 : 0;
    this.fullPass(this._placeMat, b, rect);
    u.uTex.value = null;
    return b;
  }

  // Clears `target` to transparent, only within `rect` when one is given (rows from the bottom).
  _clearWithin(target, rect) {
    if (rect) {
      target.scissor.set(rect.x, rect.y, rect.w, rect.h);
      target.scissorTest = true;
    }
    this.clearTarget(target);
    target.scissorTest = false;
  }

  // `composite` over `background` for a reader that only reads the result: while the layers, their
  // settings and the result target are as they were at the last call, that target is returned
  // again without a pass (a wand clicked again on an unchanged document flattens nothing).
  flatten(layers, background = 'none') {
    const n = layers.length;
    const now = this._now;
    const kept = this._flat;
    const log = this.writes;
    now.count = n;
    for (let i = 0; i < n; i++) now.capture(i, layers[i], log, true);
    let same = kept.target !== null && kept.background === background && kept.state.count === n &&
      log.stampOf(kept.target) === kept.stamp;
    for (let i = 0; same && i < n; i++) same = now.same(i, kept.state);
    if (same) return kept.target;
    kept.target = this.composite(layers, { background });
    kept.background = background;
    kept.stamp = log.stampOf(kept.target);
    kept.state.copyFrom(now, n);
    return kept.target;
  }

  // The flattened image at document pixel (x, y) (from the top), premultiplied, into `out` (4
  // bytes): every pass is scissored to that one pixel, so its cost does not grow with the document.
  flatPixel(layers, x, y, out, { background = 'none' } = {}) {
    const s = this._pixelRect;
    s.x = x;
    s.y = this.height - 1 - y;
    const flat = this.composite(layers, { background, rect: s });
    return this.readRect(flat, s.x, s.y, 1, 1, out);
  }

  // Blends layers[from..to) over `dstTexture` into `out`, within `rect`, with the
  // ping targets as intermediates. Same passes as `composite`, so same pixels.
  _flattenInto(layers, from, to, dstTexture, out, rect) {
    let last = -1;
    for (let i = from; i < to; i++) if (this._contributes(layers[i])) last = i;
    if (last < 0) {
      this.blit(dstTexture, out, rect);
      return;
    }
    let src = dstTexture;
    for (let i = from; i <= last; i++) {
      const layer = layers[i];
      if (!this._contributes(layer)) continue;
      const target = i === last ? out : this.ping[this.ping[0].texture === src ? 1 : 0];
      this._blendPass(src, layer, target, rect);
      src = target.texture;
    }
  }

  // `active`: the layer that painting goes to (-1: none known). Frames cut the layer list at or
  // below it, so the flattening under it is kept between strokes; a whole frame makes it with the
  // passes it needs anyway. Returns true while that flattening is not ready yet: each further
  // frame with nothing to show (and `idle`: no other idle work in it) then blends one more layer
  // onto it. A change confined to a rectangle never waits for that: while the flattening is not
  // ready, the rectangle is flattened from the layers themselves, scissored to it.
  compositeToScreen(layers, active = -1, { idle = true } = {}) {
    const n = layers.length;
    const now = this._now;
    const shown = this._shown;
    const log = this.writes;
    if (!this._result) {
      this._result = this.makeTarget(this.width, this.height);
      this._below = this.makeTarget(this.width, this.height);
    }
    now.count = n;
    for (let i = 0; i < n; i++) now.capture(i, layers[i], log);

    const d = this._damage;
    d.empty = true;
    d.full = !this._screenValid || shown.count !== n;
    let lowest = d.full ? 0 : n;
    for (let i = 0; i < n && !d.full; i++) {
      if (now.layer[i] !== shown.layer[i]) {
        d.full = true;
        lowest = 0;
        break;
      }
      if (now.same(i, shown) || (!now.active[i] && !shown.active[i])) continue;
      if (i < lowest) lowest = i;
      // Only an unshifted, document-sized source can be damaged by rectangle.
      const layer = layers[i];
      const target = log.ownerOf(now.src[i]);
      const plain = target && layer.previewOffset.x === 0 && layer.previewOffset.y === 0 &&
        target.width === this.width && target.height === this.height;
      if (plain && now.sameSettings(i, shown)) {
        if (!log.addDamage(target, d)) d.full = true;
      } else if (!(plain && now.sameSettings(i, shown, true) &&
          log.addMirrorDamage(target, log.ownerOf(shown.src[i]), shown.stamp[i], d))) {
        d.full = true;
      }
    }
    for (let i = 0; i < n; i++) {
      const target = log.ownerOf(now.src[i]);
      if (target) log.resetDamage(target);
    }

    const cut = active >= 0 && active < n ? active : -1;
    if (cut >= 0 && lowest < n && (d.full || cut < lowest)) lowest = cut;
    let rect = null;
    if (lowest < n) {
      rect = d.full ? null : this._clampDamage(d);
      if (d.full || this._belowMatches(lowest)) {
        if (!this._belowMatches(lowest)) this._rebuildBelow(layers, lowest);
        if (d.full || rect) this._flattenInto(layers, lowest, n, this._below.texture, this._result, rect);
      } else if (rect) {
        // The same passes as a whole composite, within the rectangle only.
        const start = this.ping[0];
        this._clearWithin(start, rect);
        this._flattenInto(layers, 0, n, start.texture, this._result, rect);
      }
    }
    // The canvas keeps its drawing buffer, so only what changed is drawn again, unless something
    // else has drawn on the canvas since.
    const canvasKept = this._screenValid && !d.full && log.canvasStamp === this._canvasStamp;
    if (!canvasKept || rect) {
      this._screenMat.uniforms.uTex.value = this._result.texture;
      this.fullPass(this._screenMat, null, canvasKept ? rect : null);
      this._canvasStamp = log.canvasStamp;
    }
    shown.copyFrom(now, n);
    this._screenValid = true;
    this.frameShowedNothing = lowest >= n && canvasKept;
    if (cut < 0) return false;
    return lowest < n || !idle ? !this._belowMatches(cut) : this._prepareBelow(layers, cut);
  }

  // One idle step towards the flattening below the active layer, right after a frame that showed
  // nothing; returns whether more are needed.
  prepareBelow(layers, active) {
    return active >= 0 && active < layers.length && this._now.count === layers.length && this._prepareBelow(layers, active);
  }

  // One step towards the flattening below layer `count`, on a frame that blended nothing:
  // restart it from transparency when it holds layers that changed or lie above, else blend
  // the next painted layer onto it. Returns whether more steps are needed.
  _prepareBelow(layers, count) {
    if (this._belowMatches(count)) return false;
    const from = this._belowCount;
    if (from < 0 || from > count || !this._belowHolds(from)) {
      this._rebuildBelow(layers, 0);
    } else {
      let to = from + 1;
      while (to < count && !this._contributes(layers[to - 1])) to++;
      this._rebuildBelow(layers, to);
    }
    return !this._belowMatches(count);
  }

  _belowMatches(count) {
    return this._belowCount === count && this._belowHolds(count);
  }

  // Whether the first `count` layers are as they were when the cached flattening was made.
  _belowHolds(count) {
    const b = this._belowState;
    for (let i = 0; i < count; i++) if (!this._now.same(i, b)) return false;
    return true;
  }

  _rebuildBelow(layers, count) {
    const from = this._belowCount;
    if (from >= 0 && from < count && this._belowHolds(from)) {
      // Painting moved up the list: only the layers between the old cut and the new one are
      // blended onto what is cached (the same passes in the same order, so the same pixels).
      this._extendBelow(layers, from, count);
    } else if (count === 0) {
      this.clearTarget(this._below);
    } else {
      this.clearTarget(this.ping[0]);
      this._flattenInto(layers, 0, count, this.ping[0].texture, this._below, null);
    }
    this._belowCount = count;
    this._belowState.copyFrom(this._now, count);
  }

  // Blends layers[from..to) onto the cached flattening through the ping targets; the target that
  // ends up holding the result takes the cache's place, and the cache's old target joins the pings.
  _extendBelow(layers, from, to) {
    let src = this._below;
    let next = 0;
    for (let i = from; i < to; i++) {
      const layer = layers[i];
      if (!this._contributes(layer)) continue;
      const target = this.ping[next];
      next ^= 1;
      this._blendPass(src.texture, layer, target, null);
      src = target;
    }
    if (src !== this._below) {
      this.ping[this.ping.indexOf(src)] = this._below;
      this._below = src;
    }
  }

  _clampDamage(d) {
    if (d.empty) return null;
    const x0 = Math.max(0, d.x0);
    const y0 = Math.max(0, d.y0);
    const x1 = Math.min(this.width, d.x1);
    const y1 = Math.min(this.height, d.y1);
    if (x1 <= x0 || y1 <= y0) return null;
    const s = this._scissor;
    s.x = x0;
    s.y = y0;
    s.w = x1 - x0;
    s.h = y1 - y0;
    return s;
  }

  // `free`: the targets go too (they are of another size than the document now).
  _dropScreenCache(free = true) {
    this._flat.target = null;
    this._flat.state.forget();
    if (free) {
      if (this._result) this._result.dispose();
      if (this._below) this._below.dispose();
      this._result = null;
      this._below = null;
    }
    this._belowCount = -1;
    this._belowState.forget();
    this._shown.forget();
    this._now.forget();
    this._screenValid = false;
  }

  // A lost context reads nothing and leaves the array as it was (a kept one holds an older
  // snapshot); one given back reads blank targets. Every readback refuses instead of handing out
  // stale or blank bytes, until the page is reloaded.
  requireContext() {
    if (this.isLost()) throw new Error(GPU_CONTEXT_LOST);
  }

  isLost() {
    if (!this.lost && this.renderer.getContext().isContextLost()) this.lost = true;
    return this.lost;
  }

  // Rows count from the bottom.
  readRect(target, x, y, w, h, out) {
    this.requireContext();
    this.renderer.readRenderTargetPixels(target, x, y, w, h, out);
    return out;
  }

  readPixels(target) {
    this.requireContext();
    const n = target.width * target.height * 4;
    const out = this.bytes.take(n);
    this.renderer.readRenderTargetPixels(target, 0, 0, target.width, target.height, out);
    // The next readback of this size finds a spare whose pages are already in memory.
    this.bytes.prepare(n);
    return out;
  }

  // The whole target as readPixels gives it, but each band of rows is read only when asked for
  // (`fetchRows(top, count)`, rows counted from the top): a flood that stays in a small region
  // reads little. Hand `data` back with `bytes.give` as after readPixels.
  pixelsOnDemand(target) {
    this.requireContext();
    const { width: w, height: h } = target;
    const n = w * h * 4;
    const data = this.bytes.take(n);
    this.bytes.prepare(n);
    const fetchRows = (top, count) => {
      const bottom = h - top - count;
      this.readRect(target, 0, bottom, w, count, data.subarray(bottom * w * 4, (bottom + count) * w * 4));
    };
    return { data, width: w, height: h, premultiplied: true, fetchRows };
  }

  readRegionStraight(target, x, y, w, h) {
    const size = w > 0 && h > 0 ? w * h * 4 : 0;
    const inside = Number.isInteger(x) && Number.isInteger(y) && Number.isInteger(w) && Number.isInteger(h) &&
      w > 0 && h > 0 && x >= 0 && y >= 0 && x + w <= target.width && y + h <= target.height;
    if (!inside) return new Uint8ClampedArray(Number.isFinite(size) ? size : 0);
    // A region's own array: the pool's one spare stays the size of the layers it serves.
    const raw = this.readRect(target, x, target.height - y - h, w, h, new Uint8Array(size));
    return new Uint8ClampedArray(straightInPlace(raw, w, h).buffer);
  }

  // Replaces the whole target with an opaque decoded image of its size (an <img>, bitmap or canvas),
  // uploaded straight into its texture, rows flipped to the target's order. Opaque pixels are
  // the same premultiplied or not, so this equals drawing the image over the target. False when
  // the target has no texture yet (the caller then draws instead).
  uploadOpaqueImage(target, image) {
    const texture = this.renderer.properties.get(target.texture).__webglTexture;
    if (!texture) return false;
    const gl = this.renderer.getContext();
    this.renderer.state.bindTexture(gl.TEXTURE_2D, texture);
    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, true);
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
    gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.NONE);
    gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, gl.RGBA, gl.UNSIGNED_BYTE, image);
    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
    this.writes.note(target);
    return true;
  }

  writePixels(target, pixels) {
    const w = target.width;
    const h = target.height;
    if (!pixels || pixels.length !== w * h * 4) {
      throw new Error(`Pixel buffer of ${pixels ? pixels.length : 0} bytes does not fit a ${w} × ${h} target (${w * h * 4} bytes expected)`);
    }
    const bytes = pixels instanceof Uint8Array ? pixels : new Uint8Array(pixels.buffer, pixels.byteOffset, pixels.length);
    // Straight into the target's own texture: one upload, no temporary texture and no copy pass
    // (at 4096 × 4096 the pass alone costs more than the upload on software GL).
    const texture = this.renderer.properties.get(target.texture).__webglTexture;
    if (texture) {
      const gl = this.renderer.getContext();
      this.renderer.state.bindTexture(gl.TEXTURE_2D, texture);
      gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
      gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
      gl.pixelStorei(gl.UNPACK_ALIGNMENT, 4);
      gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, bytes);
      this.writes.note(target);
      return;
    }
    const tex = new THREE.DataTexture(bytes, w, h, THREE.RGBAFormat, THREE.UnsignedByteType);
    tex.minFilter = THREE.NearestFilter;
    tex.magFilter = THREE.NearestFilter;
    tex.generateMipmaps = false;
    tex.needsUpdate = true;
    this.blit(tex, target);
    tex.dispose();
  }

  dispose() {
    this._dropScreenCache();
    if (this._ping) for (const t of this._ping) t.dispose();
    this._ping = null;
    for (const t of this._spareTargets) t.dispose();
    this._spareTargets.length = 0;
    for (const m of [this.copyMat, this.xformMat, this.blendMat, this._screenMat, this._placeMat]) m.dispose();
    this.quad.geometry.dispose();
    this.renderer.dispose();
  }
}
