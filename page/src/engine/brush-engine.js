// Renders everything that paints into a layer: strokes as chains of soft capsules
// (smooth or chalk) into a stroke buffer that is combined with the layer into its
// preview, shapes, texture draws, erasing through a texture and rectangle copies.
import * as THREE from 'three';
import { maskTexture } from '../core/native-core.js';
import { copyFragment, fullscreenVertexShader, passMaterial } from './compositor.js';
import { loadPaperTexture } from './paper.js';
import { unionRect } from './write-log.js';

const placedVertex = /* glsl */ `
varying vec2 vUv;
varying vec2 vDoc;
void main() {
  vUv = uv;
  vec4 world = modelMatrix * vec4(position, 1.0);
  vDoc = world.xy;
  gl_Position = projectionMatrix * viewMatrix * world;
}
`;

const stampFragment = /* glsl */ `
uniform vec3 uColor;
uniform float uHardness;
uniform float uFlow;
uniform vec2 uQuad;
uniform float uHalfLen;
uniform float uRadius;
uniform float uChalk;
uniform float uPaperSize;
uniform vec2 uDirDoc;
uniform sampler2D uPaper;
varying vec2 vUv;
varying vec2 vDoc;
float hashv(vec2 q) { return fract(sin(dot(q, vec2(127.1, 311.7))) * 43758.5453); }
float vnoise(vec2 q) {
  vec2 i = floor(q);
  vec2 f = fract(q);
  f = f * f * (3.0 - 2.0 * f);
  float a = hashv(i);
  float b = hashv(i + vec2(1.0, 0.0));
  float c = hashv(i + vec2(0.0, 1.0));
  float d = hashv(i + vec2(1.0, 1.0));
  return mix(mix(a, b, f.x), mix(c, d, f.x), f.y);
}
void main() {
  vec2 p = (vUv - 0.5) * uQuad;
  float d = length(vec2(max(abs(p.x) - uHalfLen, 0.0), p.y));
  float r = uRadius;
  float fw = max(r * (1.0 - uHardness), 1.0);
  if (uChalk > 0.5) fw = max(fw, 0.35 * r);
  float c = clamp((r + 0.5 - d) / fw, 0.0, 1.0);
  c = c * c * (3.0 - 2.0 * c);
  if (uChalk > 0.5) {
    float tooth = texture2D(uPaper, vDoc / uPaperSize).r;
    float ahead = texture2D(uPaper, (vDoc + 1.5 * uDirDoc) / uPaperSize).r;
    float slope = max(0.0, tooth - ahead);
    float dep = 1.35 * c + 1.1 * slope - 0.95 * tooth;
    float k = clamp((dep - 0.02) / 0.30, 0.0, 1.0);
    k = k * k * (3.0 - 2.0 * k);
    k *= 0.50 + 0.70 * tooth;
    float streak = vnoise(vec2(0.15 * p.x + 7.3, 0.6 * p.y + 2.1));
    k *= 0.82 + 0.30 * streak;
    k *= clamp(c / 0.12, 0.0, 1.0);
    c = min(k, 1.0);
  }
  float a = c * uFlow;
  if (a <= 0.001) discard;
  gl_FragColor = vec4(uColor * a, a);
}
`;

const rectFragment = /* glsl */ `
uniform vec3 uColor;
uniform float uFlow;
void main() { gl_FragColor = vec4(uColor * uFlow, uFlow); }
`;

const ellipseFragment = /* glsl */ `
uniform vec3 uColor;
uniform float uFlow;
uniform float uHardness;
varying vec2 vUv;
void main() {
  float d = 2.0 * length(vUv - vec2(0.5));
  float a = (1.0 - smoothstep(uHardness, 1.0, d)) * uFlow;
  if (a <= 0.003) discard;
  gl_FragColor = vec4(uColor * a, a);
}
`;

const imageFragment = /* glsl */ `
uniform sampler2D uTex;
varying vec2 vUv;
void main() {
  vec4 c = texture2D(uTex, vUv);
  gl_FragColor = vec4(c.rgb * c.a, c.a);
}
`;

const hdrFragment = /* glsl */ `
uniform sampler2D uTex;
uniform float uExposure;
varying vec2 vUv;
vec3 lin2srgb(vec3 x) {
  vec3 lo = 12.92 * x;
  vec3 hi = 1.055 * pow(x, vec3(1.0 / 2.4)) - 0.055;
  return mix(hi, lo, vec3(lessThan(x, vec3(0.0031308))));
}
void main() {
  vec4 t = texture2D(uTex, vUv);
  vec3 c = clamp(lin2srgb(max(t.rgb, vec3(0.0)) * uExposure), 0.0, 1.0);
  float a = clamp(t.a, 0.0, 1.0);
  gl_FragColor = vec4(c * a, a);
}
`;

const eraseTexFragment = /* glsl */ `
uniform sampler2D uTex;
varying vec2 vUv;
void main() { gl_FragColor = vec4(0.0, 0.0, 0.0, texture2D(uTex, vUv).a); }
`;

// A one-byte selection mask, top row first: every selected pixel is erased whole.
const eraseMaskFragment = /* glsl */ `
uniform sampler2D uTex;
varying vec2 vUv;
void main() { gl_FragColor = vec4(0.0, 0.0, 0.0, step(0.5 / 255.0, texture2D(uTex, vec2(vUv.x, 1.0 - vUv.y)).r)); }
`;

// Pixels lifted by a selection, read where they lie in the layer: `lifted(t)` is layer texel t
// (rows from the bottom) clamped into the lifted box uBox (x0, y0, x1, y1, end exclusive), kept
// (premultiplied) where the selection's one-byte mask is set (uSel: its box, y from the top) and
// the pixel has alpha. A plain box's mask is one set texel: the clamped lookup finds it for every
// pixel. Nothing is copied out.
const LIFTED_AT_GLSL = /* glsl */ `
uniform sampler2D uLayer;
uniform sampler2D uMask;
uniform vec4 uSel;
uniform vec4 uBox;
uniform float uHeight;
// Target texel t's place in the selection's mask (rows from the top).
ivec2 maskPlace(ivec2 t) { return ivec2(t.x - int(uSel.x), int(uHeight) - 1 - t.y - int(uSel.y)); }
float selectedAt(ivec2 m) {
  return step(0.5 / 255.0, texelFetch(uMask, clamp(m, ivec2(0), textureSize(uMask, 0) - 1), 0).r);
}
vec4 lifted(ivec2 t) {
  t = clamp(t, ivec2(uBox.xy), ivec2(uBox.zw) - 1);
  vec4 c = texelFetch(uLayer, t, 0);
  return c * (step(0.5 / 255.0, c.a) * selectedAt(maskPlace(t)));
}
`;

// The whole target in one pass: the layer with its selected pixels erased, and over it (premultiplied)
// the lifted pixels shifted by uShift (target pixels, rows from the bottom) wherever the shifted box
// covers a pixel's centre. Whole shifts (WHOLE) take one lifted texel, others the bilinear mix of
// four, rounded to bytes (halves to even) before it is laid over, as a draw into a byte target
// rounds its colour before blending.
const movedFragment = /* glsl */ `${LIFTED_AT_GLSL}
uniform vec2 uShift;
void main() {
  ivec2 t = ivec2(gl_FragCoord.xy);
  ivec2 m = maskPlace(t);
  vec2 inSel = step(vec2(0.0), vec2(m)) * step(vec2(m), uSel.zw - 1.0);
  vec4 below = texelFetch(uLayer, t, 0) * (1.0 - inSel.x * inSel.y * selectedAt(m));
  vec2 q = gl_FragCoord.xy - uShift;
  vec2 inBox = step(uBox.xy, q) * (1.0 - step(uBox.zw, q));
#ifdef WHOLE
  vec4 above = lifted(ivec2(floor(q)));
#else
  vec2 s = q - 0.5;
  ivec2 i = ivec2(floor(s));
  vec2 f = s - floor(s);
  vec4 bottom = mix(lifted(i), lifted(i + ivec2(1, 0)), f.x);
  vec4 top = mix(lifted(i + ivec2(0, 1)), lifted(i + ivec2(1, 1)), f.x);
  vec4 above = roundEven(mix(bottom, top, f.y) * 255.0) / 255.0;
#endif
  above *= inBox.x * inBox.y;
  gl_FragColor = above + below * (1.0 - above.a);
}
`;

// Each fragment holds the largest lifted alpha of a COVER_BLOCK × COVER_BLOCK block of the box;
// a second pass takes the largest of SUMMARY_BLOCK × SUMMARY_BLOCK of those. Small blocks first:
// a software rasteriser shares a pass out by tiles of the target, so a target of a few tiles
// would leave most cores idle.
const COVER_BLOCK = 8;
const SUMMARY_BLOCK = 16;
const coverFragment = /* glsl */ `${LIFTED_AT_GLSL}
void main() {
  ivec2 o = ivec2(uBox.xy) + ivec2(gl_FragCoord.xy) * ${COVER_BLOCK};
  ivec2 end = ivec2(uBox.zw);
  float a = 0.0;
  for (int j = 0; j < ${COVER_BLOCK}; j++) {
    if (o.y + j >= end.y) break;
    for (int i = 0; i < ${COVER_BLOCK}; i++) {
      if (o.x + i >= end.x) break;
      a = max(a, lifted(o + ivec2(i, j)).a);
    }
  }
  gl_FragColor = vec4(0.0, 0.0, 0.0, a);
}
`;
const summaryFragment = /* glsl */ `
uniform sampler2D uTex;
void main() {
  ivec2 o = ivec2(gl_FragCoord.xy) * ${SUMMARY_BLOCK};
  ivec2 end = textureSize(uTex, 0);
  float a = 0.0;
  for (int j = 0; j < ${SUMMARY_BLOCK}; j++) {
    if (o.y + j >= end.y) break;
    for (int i = 0; i < ${SUMMARY_BLOCK}; i++) {
      if (o.x + i >= end.x) break;
      a = max(a, texelFetch(uTex, o + ivec2(i, j), 0).a);
    }
  }
  gl_FragColor = vec4(0.0, 0.0, 0.0, a);
}
`;

const combineFragment = /* glsl */ `
uniform sampler2D uLayer;
uniform sampler2D uStroke;
uniform sampler2D uMask;
uniform float uUseMask;
uniform float uErase;
varying vec2 vUv;
void main() {
  vec4 b = texture2D(uLayer, vUv);
  vec4 s = texture2D(uStroke, vUv);
  if (uUseMask > 0.5) s *= texture2D(uMask, vUv).a;
  gl_FragColor = uErase > 0.5 ? b * (1.0 - s.a) : s + b * (1.0 - s.a);
}
`;

const OVER = { src: THREE.OneFactor, dst: THREE.OneMinusSrcAlphaFactor, eq: THREE.AddEquation };
const ERASE = { src: THREE.ZeroFactor, dst: THREE.OneMinusSrcAlphaFactor, eq: THREE.AddEquation };
const MAX = { src: THREE.OneFactor, dst: THREE.OneFactor, eq: THREE.MaxEquation };

function material(fragmentShader, uniforms, blend, vertexShader = placedVertex) {
  const m = new THREE.ShaderMaterial({
    vertexShader,
    fragmentShader,
    uniforms,
    depthTest: false,
    depthWrite: false,
    side: THREE.DoubleSide,
    blending: blend ? THREE.CustomBlending : THREE.NoBlending,
  });
  if (blend) {
    m.blendEquation = blend.eq;
    m.blendEquationAlpha = blend.eq;
    m.blendSrc = blend.src;
    m.blendSrcAlpha = blend.src;
    m.blendDst = blend.dst;
    m.blendDstAlpha = blend.dst;
  }
  return m;
}

// Selection → document-sized mask texture (alpha 1 inside, target row order, nearest).
// The selection module replaces this with its own cache through `setSelectionMaskFactory`;
// textures from a factory belong to it, only the default's are disposed here.
function defaultSelectionMaskTexture(size, selection) {
  const bytes = maskTexture(size.width, size.height, selection);
  const tex = new THREE.DataTexture(bytes, size.width, size.height, THREE.RGBAFormat, THREE.UnsignedByteType);
  tex.minFilter = THREE.NearestFilter;
  tex.magFilter = THREE.NearestFilter;
  tex.generateMipmaps = false;
  tex.needsUpdate = true;
  return tex;
}

let selectionMaskTexture = defaultSelectionMaskTexture;

export function setSelectionMaskFactory(fn) {
  selectionMaskTexture = fn || defaultSelectionMaskTexture;
}

const ownsMask = () => selectionMaskTexture === defaultSelectionMaskTexture;

// A rectangle in target pixels, rows counted from the bottom: {x0, y0, x1, y1}, or empty.
class Rect {
  constructor() {
    this.empty = true;
    this.x0 = 0;
    this.y0 = 0;
    this.x1 = 0;
    this.y1 = 0;
  }
  reset() {
    this.empty = true;
  }
  addRect(r) {
    if (!r.empty) unionRect(this, r);
  }
  copy(r) {
    this.empty = r.empty;
    this.x0 = r.x0;
    this.y0 = r.y0;
    this.x1 = r.x1;
    this.y1 = r.y1;
  }
  // Clamped to a w × h target into the scissor record {x, y, w, h}; null when nothing is left.
  toScissor(w, h, out) {
    if (this.empty) return null;
    const x0 = Math.max(0, this.x0);
    const y0 = Math.max(0, this.y0);
    const x1 = Math.min(w, this.x1);
    const y1 = Math.min(h, this.y1);
    if (x1 <= x0 || y1 <= y0) return null;
    out.x = x0;
    out.y = y0;
    out.w = x1 - x0;
    out.h = y1 - y0;
    return out;
  }
}

export class BrushEngine {
  // `loadPaper` (tests) replaces the native core's paper texture loader.
  constructor(compositor, { loadPaper = loadPaperTexture } = {}) {
    this.compositor = compositor;
    this.renderer = compositor.renderer;
    const paper = loadPaper();
    this.paperTexture = paper.texture;
    this.paperSize = paper.size;

    this.scene = new THREE.Scene();
    this.camera = new THREE.OrthographicCamera(0, 1, 0, 1, 0.1, 10);
    this.camera.position.set(0, 0, 1);
    this._cameraW = 0;
    this._cameraH = 0;
    this.mesh = new THREE.Mesh(new THREE.PlaneGeometry(1, 1));
    this.mesh.frustumCulled = false;
    this.scene.add(this.mesh);

    this.stampMat = material(stampFragment, {
      uColor: { value: new THREE.Color(1, 1, 1) },
      uHardness: { value: 0.7 },
      uFlow: { value: 1 },
      uQuad: { value: new THREE.Vector2(1, 1) },
      uHalfLen: { value: 0 },
      uRadius: { value: 1 },
      uChalk: { value: 0 },
      uPaperSize: { value: this.paperSize },
      uDirDoc: { value: new THREE.Vector2(1, 0) },
      uPaper: { value: this.paperTexture },
    }, MAX);
    const colour = () => ({ uColor: { value: new THREE.Color(1, 1, 1) }, uFlow: { value: 1 } });
    this.rectMat = material(rectFragment, colour(), OVER);
    this.ellipseMat = material(ellipseFragment, { ...colour(), uHardness: { value: 0.7 } }, OVER);
    this.imageMat = material(imageFragment, { uTex: { value: null } }, OVER);
    this.hdrMat = material(hdrFragment, { uTex: { value: null }, uExposure: { value: 1 } }, OVER);
    this.eraseTexMat = material(eraseTexFragment, { uTex: { value: null } }, ERASE);
    this.eraseMaskMat = material(eraseMaskFragment, { uTex: { value: null } }, ERASE);
    const liftedUniforms = () => ({
      uLayer: { value: null },
      uMask: { value: null },
      uSel: { value: new THREE.Vector4() },
      uBox: { value: new THREE.Vector4() },
      uHeight: { value: 1 },
    });
    // Whole shifts (the common case) take one lifted texel each, others four.
    this.movedMat = passMaterial(movedFragment, { ...liftedUniforms(), uShift: { value: new THREE.Vector2() } });
    this.movedWholeMat = passMaterial(movedFragment, { ...liftedUniforms(), uShift: { value: new THREE.Vector2() } });
    this.movedWholeMat.defines = { WHOLE: 1 };
    this.coverMat = passMaterial(coverFragment, liftedUniforms());
    this.summaryMat = passMaterial(summaryFragment, { uTex: { value: null } });
    this.blitMat = material(copyFragment, { uTex: { value: null } }, null);
    this.combineMat = material(combineFragment, {
      uLayer: { value: null },
      uStroke: { value: null },
      uMask: { value: null },
      uUseMask: { value: 0 },
      uErase: { value: 0 },
    }, null, fullscreenVertexShader);

    this.strokeTarget = null;
    this.activeMaskTexture = null;
    this._ownsMask = false;

    // What the preview shows, so that a pointer move re-combines only what changed.
    this._strokeSerial = 0; // bumps when the stroke buffer is cleared or re-made
    this._maskSerial = 0;
    this._strokeRect = new Rect(); // everything stamped since beginStroke
    // The stroke buffer's write stamp after this engine last drew or cleared it: while it is
    // unchanged, the buffer holds nothing outside _strokeRect.
    this._strokeStamp = -1;
    this._pendingRect = new Rect(); // stamped since the last preview update
    this._shown = {
      layer: null, // layer whose preview was combined last
      target: null, // its target then
      preview: null, // its preview target then
      targetStamp: 0,
      previewStamp: 0,
      strokeSerial: -1,
      maskSerial: -1,
      erase: false,
      differs: new Rect(), // where the preview can differ from the target
    };
    this._scratch = new Rect();
    this._scissor = { x: 0, y: 0, w: 0, h: 0 };
  }

  // --- selection clip -------------------------------------------------

  setActiveSelectionMask(selection) {
    this.clearActiveSelectionMask();
    if (selection) {
      this.activeMaskTexture = selectionMaskTexture(this.compositor, selection);
      this._ownsMask = ownsMask();
      this._maskSerial++;
    }
  }

  clearActiveSelectionMask() {
    if (!this.activeMaskTexture) return;
    if (this._ownsMask) this.activeMaskTexture.dispose();
    this.activeMaskTexture = null;
    this._maskSerial++;
  }

  // Whether what was stamped since beginStroke can reach a pixel of the selection (any, with
  // none). Once a stroke, on release: a stroke wholly outside changes nothing.
  strokeMeetsSelection(selection) {
    const r = this._strokeRect;
    if (r.empty) return false;
    if (!selection) return true;
    const th = this.strokeTarget ? this.strokeTarget.height : this.compositor.height;
    // The stroke's box in document rows, counted from the top.
    const x0 = Math.max(r.x0, selection.x);
    const x1 = Math.min(r.x1, selection.x + selection.w);
    const y0 = Math.max(th - r.y1, selection.y);
    const y1 = Math.min(th - r.y0, selection.y + selection.h);
    if (x1 <= x0 || y1 <= y0) return false;
    const { mask, w } = selection;
    if (!mask) return true;
    for (let y = y0; y < y1; y++) {
      const row = (y - selection.y) * w - selection.x;
      for (let x = x0; x < x1; x++) if (mask[row + x]) return true;
    }
    return false;
  }

  // --- stroke buffer --------------------------------------------------

  // Makes the targets a first stroke on the layer needs, and its preview equal to it, so that the
  // stroke's first segment combines its own rectangle only: on a large document making a target or
  // a whole pass costs more than the segment.
  prepareFor(layer) {
    while (this.prepareStep(layer));
  }

  // One step of prepareFor, for an idle frame: makes the stroke buffer, or the layer's preview
  // target, or copies the layer into its preview. False when there was nothing left to do (or
  // the layer's preview is in use, or it is of another size).
  prepareStep(layer) {
    const c = this.compositor;
    if (!layer?.target || layer.target.width !== c.width || layer.target.height !== c.height) return false;
    const t = this.strokeTarget;
    if (!t || t.width !== c.width || t.height !== c.height) {
      this._ensureStrokeTarget();
      return true;
    }
    if (!layer.previewIdle() || this._previewIntact(layer)) return false;
    const preview = layer.ensurePreviewTarget();
    c.blit(layer.target.texture, preview);
    // As after a combine with an empty stroke: the preview equals the layer everywhere.
    const log = c.writes;
    const s = this._shown;
    s.layer = layer;
    s.target = layer.target;
    s.preview = preview;
    s.targetStamp = log.stampOf(layer.target);
    s.previewStamp = log.stampOf(preview);
    s.strokeSerial = -1;
    s.maskSerial = -1;
    s.erase = false;
    s.differs.reset();
    return true;
  }

  _ensureStrokeTarget() {
    const c = this.compositor;
    const t = this.strokeTarget;
    if (!t || t.width !== c.width || t.height !== c.height) {
      if (t) t.dispose();
      this.strokeTarget = c.makeTarget(c.width, c.height);
      this._strokeStamp = c.writes.stampOf(this.strokeTarget);
      this._strokeSerial++;
      this._strokeRect.reset();
      this._pendingRect.reset();
    }
    return this.strokeTarget;
  }

  // Clears the stroke buffer: only where the last stroke went, when nothing else drew into it.
  beginStroke() {
    const t = this._ensureStrokeTarget();
    const c = this.compositor;
    const log = c.writes;
    if (log.stampOf(t) !== this._strokeStamp) {
      c.clearTarget(t);
    } else {
      const s = this._strokeRect.toScissor(t.width, t.height, this._scissor);
      if (s) {
        t.scissor.set(s.x, s.y, s.w, s.h);
        t.scissorTest = true;
        log.within(s);
        c.clearTarget(t);
        log.within(null);
        t.scissorTest = false;
      }
    }
    this._strokeStamp = log.stampOf(t);
    this._strokeSerial++;
    this._strokeRect.reset();
    this._pendingRect.reset();
  }

  // Draws `mat` on the unit quad scaled by (sx, sy), turned by `angle` and centred at
  // (cx, cy) document pixels, into `target`. Returns the covered rectangle (target rows
  // from the bottom) in this._scratch, which is also passed to the write log.
  _place(mat, target, cx, cy, sx, sy, angle) {
    const tw = target.width;
    const th = target.height;
    if (tw !== this._cameraW || th !== this._cameraH) {
      const cam = this.camera;
      cam.left = 0;
      cam.right = tw;
      cam.top = 0;
      cam.bottom = th;
      cam.updateProjectionMatrix();
      this._cameraW = tw;
      this._cameraH = th;
    }
    const m = this.mesh;
    m.material = mat;
    m.position.set(cx, cy, 0);
    m.scale.set(sx, sy, 1);
    m.rotation.set(0, 0, angle);
    const cos = Math.abs(Math.cos(angle));
    const sin = Math.abs(Math.sin(angle));
    const ax = Math.abs(sx) / 2;
    const ay = Math.abs(sy) / 2;
    const hx = cos * ax + sin * ay;
    const hy = sin * ax + cos * ay;
    // One pixel of margin against rounding at the quad's edges.
    const x0 = Math.floor(cx - hx) - 1;
    const x1 = Math.ceil(cx + hx) + 1;
    const docTop = Math.floor(cy - hy) - 1;
    const docBottom = Math.ceil(cy + hy) + 1;
    const r = this._scratch;
    r.empty = false;
    r.x0 = x0;
    r.x1 = x1;
    r.y0 = th - docBottom;
    r.y1 = th - docTop;
    const s = r.toScissor(tw, th, this._scissor);
    this.renderer.setRenderTarget(target);
    const log = this.compositor.writes;
    log.within(s || { x: 0, y: 0, w: 0, h: 0 });
    this.renderer.render(this.scene, this.camera);
    log.within(null);
    return r;
  }

  _stamped(rect) {
    this._strokeRect.addRect(rect);
    this._pendingRect.addRect(rect);
    if (this.strokeTarget) this._strokeStamp = this.compositor.writes.stampOf(this.strokeTarget);
  }

  strokeSegment(x0, y0, x1, y1, options) {
    const target = this._ensureStrokeTarget();
    const u = this.stampMat.uniforms;
    const col = options.color || { r: 1, g: 1, b: 1, a: 1 };
    u.uColor.value.setRGB(col.r, col.g, col.b);
    u.uHardness.value = Math.min(options.hardness, 1);
    u.uFlow.value = options.flow * (options.erase ? 1 : col.a);
    u.uChalk.value = options.chalk ? 1 : 0;
    const dx = x1 - x0;
    const dy = y1 - y0;
    const len = Math.sqrt(dx * dx + dy * dy);
    if (len > 0.001) u.uDirDoc.value.set(dx / len, dy / len);
    const r = options.size / 2;
    const pad = r + 1.5;
    const L = len + 2 * pad;
    const W = 2 * pad;
    u.uHalfLen.value = len / 2;
    u.uRadius.value = r;
    u.uQuad.value.set(L, W);
    this._stamped(this._place(this.stampMat, target, (x0 + x1) / 2, (y0 + y1) / 2, L, W, Math.atan2(dy, dx)));
  }

  // Whether layer's preview still shows this engine's last combine and nobody drew
  // into the layer or its preview since.
  _previewIntact(layer) {
    const s = this._shown;
    const log = this.compositor.writes;
    if (s.layer !== layer) return false;
    const sameWay = layer.target === s.target && layer.previewTarget === s.preview;
    const swapped = layer.target === s.preview && layer.previewTarget === s.target; // committed since
    if (!sameWay && !swapped) return false;
    return log.stampOf(s.target) === s.targetStamp && log.stampOf(s.preview) === s.previewStamp;
  }

  updateStrokePreview(layer, erase) {
    const c = this.compositor;
    const log = c.writes;
    const stroke = this._ensureStrokeTarget();
    const intact = this._previewIntact(layer);
    const preview = layer.ensurePreviewTarget();
    const s = this._shown;
    const incremental = intact && layer.target === s.target && s.strokeSerial === this._strokeSerial &&
      s.maskSerial === this._maskSerial && s.erase === !!erase && layer.previewTexture === preview.texture;
    const dirty = this._scratch;
    let rect = null;
    if (incremental) {
      // The stroke buffer changed only where it was stamped since the last update.
      dirty.copy(this._pendingRect);
      rect = dirty.toScissor(preview.width, preview.height, this._scissor);
    } else if (intact && layer.target.width === preview.width && layer.target.height === preview.height) {
      // The preview equals the layer outside the rectangle the last stroke touched:
      // re-combine that and the new stroke only.
      dirty.copy(s.differs);
      dirty.addRect(this._strokeRect);
      rect = dirty.toScissor(preview.width, preview.height, this._scissor);
    }
    const u = this.combineMat.uniforms;
    u.uLayer.value = layer.target.texture;
    u.uStroke.value = stroke.texture;
    u.uMask.value = this.activeMaskTexture;
    u.uUseMask.value = this.activeMaskTexture ? 1 : 0;
    u.uErase.value = erase ? 1 : 0;
    if (!intact || rect) c.fullPass(this.combineMat, preview, intact ? rect : null);
    // Whichever pass ran, the preview now equals the layer outside the stroke's box: a
    // frame that switches the layer over to its preview re-blends that box only.
    if (layer.previewTexture !== preview.texture && layer.target.width === preview.width &&
        layer.target.height === preview.height) {
      log.mirror(preview, layer.target, this._strokeRect);
    }
    layer.previewTexture = preview.texture;

    s.layer = layer;
    s.target = layer.target;
    s.preview = preview;
    s.targetStamp = log.stampOf(layer.target);
    s.previewStamp = log.stampOf(preview);
    s.strokeSerial = this._strokeSerial;
    s.maskSerial = this._maskSerial;
    s.erase = !!erase;
    s.differs.copy(this._strokeRect);
    this._pendingRect.reset();
  }

  endStroke(layer, erase) {
    this.updateStrokePreview(layer, erase);
    layer.commitPreview();
  }

  // --- shapes ---------------------------------------------------------

  _rect(target, x, y, w, h, color) {
    if (!w || !h) return null;
    const u = this.rectMat.uniforms;
    u.uColor.value.setRGB(color.r, color.g, color.b);
    u.uFlow.value = color.a;
    return this._place(this.rectMat, target, x + w / 2, y + h / 2, Math.abs(w), Math.abs(h), 0);
  }

  fillRect(layer, x, y, w, h, color) {
    this._rect(layer.target, x, y, w, h, color);
  }

  stampRect(x, y, w, h, color) {
    const r = this._rect(this._ensureStrokeTarget(), x, y, w, h, color);
    if (r) this._stamped(r);
  }

  stampEllipse(cx, cy, rx, ry, color) {
    if (!rx || !ry) return;
    const u = this.ellipseMat.uniforms;
    u.uColor.value.setRGB(color.r, color.g, color.b);
    u.uFlow.value = color.a;
    u.uHardness.value = Math.max(0, 1 - 2 / Math.max(Math.abs(rx), Math.abs(ry))) * 0.99;
    this._stamped(this._place(this.ellipseMat, this._ensureStrokeTarget(), cx, cy, 2 * Math.abs(rx), 2 * Math.abs(ry), 0));
  }

  // --- texture draws: v = 0 of the texture at the rectangle's bottom edge ----------

  _textured(mat, target, texture, x, y, w, h) {
    if (!w || !h) return;
    mat.uniforms.uTex.value = texture;
    this._place(mat, target, x + w / 2, y + h / 2, w, -h, 0);
    mat.uniforms.uTex.value = null;
  }

  drawTextureToTarget(target, texture, x, y, w, h) {
    this._textured(this.imageMat, target, texture, x, y, w, h);
  }

  drawTexture(layer, texture, x, y, w, h) {
    this._textured(this.imageMat, layer.target, texture, x, y, w, h);
  }

  drawHDRTexture(layer, texture, x, y, w, h, exposure = 1) {
    this.hdrMat.uniforms.uExposure.value = exposure;
    this._textured(this.hdrMat, layer.target, texture, x, y, w, h);
  }

  // By the texture's alpha, or, for a one-byte texture, by a selection mask it holds.
  eraseByTexture(layer, texture, x, y, w, h) {
    const mat = texture.format === THREE.RedFormat ? this.eraseMaskMat : this.eraseTexMat;
    this._textured(mat, layer.target, texture, x, y, w, h);
  }

  // --- lifted pixels: a selection's pixels of a layer, read in place (see LIFTED_AT_GLSL) ------
  // `lift` = { layer texture, maskTex (one byte per pixel of `sel`'s box, one set byte for a plain
  // box), sel, box }, box being {x, y, w, h} in document pixels (y down) within the layer.

  _lifted(mat, lift) {
    const u = mat.uniforms;
    const { sel, box } = lift;
    const h = this.compositor.height;
    u.uLayer.value = lift.texture;
    u.uMask.value = lift.maskTex;
    u.uSel.value.set(sel.x, sel.y, sel.w, sel.h);
    u.uBox.value.set(box.x, h - box.y - box.h, box.x + box.w, h - box.y);
    u.uHeight.value = h;
    return u;
  }

  // The two reduction passes of anyLifted: the summary target (the caller reads and disposes it)
  // and its size.
  _coverSummary(lift) {
    const summary = (w, h) => new THREE.WebGLRenderTarget(w, h, {
      format: THREE.RGBAFormat,
      type: THREE.UnsignedByteType,
      generateMipmaps: false,
      depthBuffer: false,
      stencilBuffer: false,
    });
    const blocks = summary(Math.ceil(lift.box.w / COVER_BLOCK), Math.ceil(lift.box.h / COVER_BLOCK));
    const u = this._lifted(this.coverMat, lift);
    this.compositor.fullPass(this.coverMat, blocks);
    u.uLayer.value = null;
    u.uMask.value = null;
    const w = Math.ceil(blocks.width / SUMMARY_BLOCK);
    const h = Math.ceil(blocks.height / SUMMARY_BLOCK);
    const top = summary(w, h);
    this.summaryMat.uniforms.uTex.value = blocks.texture;
    this.compositor.fullPass(this.summaryMat, top);
    this.summaryMat.uniforms.uTex.value = null;
    blocks.dispose();
    return { top, w, h };
  }

  // Whether anything is lifted: reduced on the GPU in two passes, only a block summary read back.
  anyLifted(lift) {
    this.compositor.requireContext();
    const { top, w, h } = this._coverSummary(lift);
    const bytes = this.compositor.readRect(top, 0, 0, w, h, new Uint8Array(w * h * 4));
    top.dispose();
    for (let i = 3; i < bytes.length; i += 4) if (bytes[i] !== 0) return true;
    return false;
  }

  // A move's passes drawn once on a pixel with a one-pixel mask texture, nothing read back:
  // software GL builds a pass's code for the formats it meets at its first draw, which a first
  // press inside a selection would otherwise wait for (a few hundred milliseconds).
  prepareLiftPasses(maskTex) {
    const { compositor } = this;
    if (compositor.lost) return;
    const layer = compositor.makeTarget(1, 1);
    const out = compositor.makeTarget(1, 1);
    const box = { x: 0, y: 0, w: 1, h: 1 };
    const lift = { texture: layer.texture, maskTex, sel: box, box };
    try {
      this._coverSummary(lift).top.dispose();
      this.drawMoved(out, lift, 1, 0);
      this.drawMoved(out, lift, 0.5, 0);
    } finally {
      layer.dispose();
      out.dispose();
    }
  }

  // The whole of `target` (never the lifted layer's own): the layer with the lifted pixels moved
  // by (dx, dy) document pixels from where they were taken.
  drawMoved(target, lift, dx, dy) {
    // A drag at 1:1 gives whole shifts up to the rounding of the pointer's subtraction.
    const whole = Math.abs(dx - Math.round(dx)) < 1e-6 && Math.abs(dy - Math.round(dy)) < 1e-6;
    if (whole) {
      dx = Math.round(dx);
      dy = Math.round(dy);
    }
    const mat = whole ? this.movedWholeMat : this.movedMat;
    const u = this._lifted(mat, lift);
    u.uShift.value.set(dx, -dy);
    this.compositor.fullPass(mat, target);
    u.uLayer.value = null;
    u.uMask.value = null;
  }

  blitInto(target, texture, x, y, w, h) {
    this._textured(this.blitMat, target, texture, x, y, w, h);
  }

  dispose() {
    this.clearActiveSelectionMask();
    if (this.strokeTarget) this.strokeTarget.dispose();
    this.strokeTarget = null;
    for (const m of [this.stampMat, this.rectMat, this.ellipseMat, this.imageMat, this.hdrMat,
      this.eraseTexMat, this.eraseMaskMat, this.movedMat, this.movedWholeMat, this.coverMat, this.summaryMat, this.blitMat, this.combineMat]) m.dispose();
    this.mesh.geometry.dispose();
    this.paperTexture.dispose();
  }
}
