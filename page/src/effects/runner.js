// Renders an effect of a layer's pixels into a target on the GPU, limited to a selection
// when one is given. Every pass overwrites its whole target (no blending, no depth).
import * as THREE from 'three';
import { passMaterial } from '../engine/compositor.js';
import { effectLabel } from './rules.js';
import { SelectionMaskCache } from './selection-mask.js';
import { drain, drainOrRefuse, requireMemory } from '../app/steps.js';
import { effectNeeds } from '../app/memory-rules.js';

// A pass is drawn a band of rows at a time, about this many pixels each, so that long work can
// give the thread back between bands. Each pixel is computed alone, so the bands make the same
// pixels as one pass.
const BAND_PIXELS = 1 << 20;

// out = orig × (1 − m) + eff × m on premultiplied pixels, m = 1 on selected pixels and 0
// elsewhere: a hard edge, and pixels outside come out exactly as they were. uRect is the
// selection's box (x, y from the top, w, h) in document pixels; uMask, when used, its w × h
// mask, top row first.
const mixFragment = /* glsl */ `
uniform sampler2D uOrig;
uniform sampler2D uEff;
uniform sampler2D uMask;
uniform float uUseMask;
uniform vec4 uRect;
uniform float uHeight;
varying vec2 vUv;
void main() {
  float col = floor(gl_FragCoord.x) - uRect.x;
  float row = uHeight - 1.0 - floor(gl_FragCoord.y) - uRect.y;
  float m = 0.0;
  if (col >= 0.0 && row >= 0.0 && col < uRect.z && row < uRect.w) {
    m = uUseMask > 0.5 ? step(0.5 / 255.0, texelFetch(uMask, ivec2(int(col), int(row)), 0).r) : 1.0;
  }
  gl_FragColor = mix(texture2D(uOrig, vUv), texture2D(uEff, vUv), m);
}
`;

export class EffectRunner {
  constructor(compositor, { maskCache = new SelectionMaskCache(), bandPixels = BAND_PIXELS } = {}) {
    this.compositor = compositor;
    this.bandPixels = bandPixels;
    this.materials = new Map();
    this.temp = null;
    this.temp2 = null;
    this.maskMat = passMaterial(mixFragment, {
      uOrig: { value: null },
      uEff: { value: null },
      uMask: { value: null },
      uUseMask: { value: 0 },
      uRect: { value: new THREE.Vector4() },
      uHeight: { value: 1 },
    });
    this.masks = maskCache;
    // Scissor rectangles of the passes under a selection (target pixels, rows from the bottom).
    this._box = { x: 0, y: 0, w: 0, h: 0 };
    this._band = { x: 0, y: 0, w: 0, h: 0 };
    this._rows = { x: 0, y: 0, w: 0, h: 0 };
  }

  material(effect) {
    let m = this.materials.get(effect.id);
    if (!m) {
      const uniforms = {
        uTex: { value: null },
        uTexel: { value: new THREE.Vector2(1, 1) },
        uDir: { value: new THREE.Vector2(1, 0) },
      };
      for (const p of effect.params) uniforms[p.key] = { value: p.value };
      m = passMaterial(effect.fragment, uniforms);
      this.materials.set(effect.id, m);
    }
    return m;
  }

  // How many scratch targets a run would have to make.
  scratchToMake(effect, selection) {
    const c = this.compositor;
    const missing = (t) => (!t || t.width !== c.width || t.height !== c.height ? 1 : 0);
    return (effect.twoPass ? missing(this.temp) : 0) + (selection ? missing(this.temp2) : 0);
  }

  // An applied effect lets its scratch targets go: on a large document each is as large as a
  // layer, and later whole-document work needs the room. Previews keep them between runs.
  releaseScratch() {
    if (this.temp) this.temp.dispose();
    if (this.temp2) this.temp2.dispose();
    this.temp = null;
    this.temp2 = null;
  }

  // temp and temp2 follow the document size.
  _scratch(name) {
    const c = this.compositor;
    let t = this[name];
    if (!t || t.width !== c.width || t.height !== c.height) {
      if (t) t.dispose();
      t = c.makeTarget(c.width, c.height);
      this[name] = t;
    }
    return t;
  }

  // Draws material into target within rect (the whole target when null) a band of rows at a
  // time, yielding after each; bind sets the material's uniforms before each band, as another
  // run may have used the material meanwhile.
  *_bands(material, target, rect, bind) {
    const area = rect ?? { x: 0, y: 0, w: target.width, h: target.height };
    const rows = Math.max(1, Math.floor(this.bandPixels / Math.max(1, area.w)));
    const band = this._rows;
    const end = area.y + area.h;
    for (let y = area.y; y < end; y += rows) {
      bind();
      Object.assign(band, { x: area.x, y, w: area.w, h: Math.min(rows, end - y) });
      this.compositor.fullPass(material, target, band);
      yield;
    }
  }

  // Under a selection the mix reads the effect only inside the selection's box, so the passes
  // stop there; the first of two passes covers the box's columns whole, since the vertical pass
  // reads rows above and below it. Null when the box holds no pixel.
  _selectionBox(selection) {
    const c = this.compositor;
    const x0 = Math.max(0, selection.x);
    const x1 = Math.min(c.width, selection.x + selection.w);
    const y0 = Math.max(0, c.height - selection.y - selection.h);
    const y1 = Math.min(c.height, c.height - selection.y);
    if (x1 <= x0 || y1 <= y0) return null;
    Object.assign(this._box, { x: x0, y: y0, w: x1 - x0, h: y1 - y0 });
    Object.assign(this._band, { x: x0, y: 0, w: x1 - x0, h: c.height });
    return this._box;
  }

  // Always reads layer.target, never a preview: moving a slider twice must not compound.
  // Uniforms keep their values between runs, so callers pass every parameter.
  run(layer, effect, params, output, selection = null) {
    drain(this.steps(layer, effect, params, output, selection));
  }

  // The run, yielding between the bands of its passes.
  *steps(layer, effect, params, output, selection = null) {
    if (output === layer.target) throw new Error('An effect cannot render into the layer it reads');
    const c = this.compositor;
    const m = this.material(effect);
    const u = m.uniforms;
    const values = [];
    for (const key of Object.keys(params ?? {})) {
      if (!(key in u) || key === 'uTex' || key === 'uTexel' || key === 'uDir') continue;
      const value = Number(params[key]);
      if (!Number.isFinite(value)) throw new Error(`Effect parameter ${key} must be a finite number`);
      values.push([key, value]);
    }
    const { width, height } = c;
    const pass = (source, target, rect, dx, dy) => this._bands(m, target, rect, () => {
      for (const [key, value] of values) u[key].value = value;
      u.uTexel.value.set(1 / width, 1 / height);
      u.uDir.value.set(dx, dy);
      u.uTex.value = source.texture;
    });
    const dest = selection ? this._scratch('temp2') : output;
    const box = selection ? this._selectionBox(selection) : null;
    try {
      if (selection && !box) {
        // nothing selected inside the document: the mix copies the layer
      } else if (effect.twoPass) {
        const temp = this._scratch('temp');
        const within = box && { ...box };
        yield* pass(layer.target, temp, box && { ...this._band }, 1, 0);
        yield* pass(temp, dest, within, 0, 1);
      } else {
        yield* pass(layer.target, dest, box && { ...box }, 1, 0);
      }
      if (selection) {
        const mu = this.maskMat.uniforms;
        const mask = this.masks.textureFor(selection);
        yield* this._bands(this.maskMat, output, null, () => {
          mu.uOrig.value = layer.target.texture;
          mu.uEff.value = dest.texture;
          mu.uMask.value = mask;
          mu.uUseMask.value = mask ? 1 : 0;
          mu.uRect.value.set(selection.x, selection.y, selection.w, selection.h);
          mu.uHeight.value = height;
        });
      }
    } finally {
      const mu = this.maskMat.uniforms;
      mu.uOrig.value = null;
      mu.uEff.value = null;
      mu.uMask.value = null;
      u.uTex.value = null;
    }
  }

  // Shows the result in the layer's place; the layer's pixels stay as they are.
  preview(layer, effect, params, selection = null) {
    const target = layer.ensurePreviewTarget();
    this.run(layer, effect, params, target, selection);
    layer.previewTexture = target.texture;
  }

  // The mask stays built while one selection is previewed again and again; a caller done
  // with it lets it go.
  releaseMask() {
    this.masks.release();
  }

  dispose() {
    this.releaseMask();
    for (const m of this.materials.values()) m.dispose();
    this.materials.clear();
    this.maskMat.dispose();
    this.releaseScratch();
  }
}

function renderIntoPreview(app, layer, effect, params, selection) {
  try {
    app.effects.run(layer, effect, params, layer.ensurePreviewTarget(), selection);
  } finally {
    app.effects.releaseMask();
  }
}

// Renders the effect into the layer's preview target and commits it; the caller has pushed the
// history snapshot (automation does).
export function runEffect(app, layer, effect, params, selection = null) {
  renderIntoPreview(app, layer, effect, params, selection);
  layer.commitPreview();
}

// Applies an effect outside the dialog: one history snapshot with the effect's label, then the
// commit. The run goes first (it leaves the layer's pixels alone), so a failed run leaves no
// entry behind; the entry is taken from the untouched target all the same. The effect reads the
// layer's pixels as they are now, so it goes on top of whatever was done to them before.
export function applyEffect(app, effect, params, selection = app.selection ?? null, layer = app.activeLayer()) {
  return drainOrRefuse(app, effectSteps(app, effect, params, selection, layer));
}

// Refuses, before anything changes, an effect this machine's free memory cannot hold.
export function requireEffectMemory(app, effect, selection) {
  const { width, height } = app.compositor;
  requireMemory(app, `Applying ${effect.name.replace(/…$/, '')}`,
    effectNeeds({ width, height, scratch: app.effects.scratchToMake(effect, selection) }));
}

export const EFFECT_LAYER_GONE = 'The effect was not applied: its layer or the document was changed in the window while it ran';

// The same, as steps (see app/steps.js). The run draws into a target of its own, as the frames
// between steps may use the layer's preview target. Should the person remove the layer, draw on
// it or change the document's size in the window meanwhile, nothing is recorded or committed and
// the steps fail.
export function* effectSteps(app, effect, params, selection = app.selection ?? null, layer = app.activeLayer()) {
  if (!layer) return false;
  const { compositor } = app;
  const { width, height } = compositor;
  requireEffectMemory(app, effect, selection);
  const source = layer.target;
  const stamp = compositor.writes.stampOf(source);
  const out = compositor.makeTarget(width, height);
  let kept = false;
  try {
    try {
      yield* app.effects.steps(layer, effect, params, out, selection);
    } finally {
      app.effects.releaseMask();
      app.effects.releaseScratch();
    }
    if (!app.layers.includes(layer) || layer.target !== source || compositor.writes.stampOf(source) !== stamp ||
        compositor.width !== width || compositor.height !== height) {
      throw new Error(EFFECT_LAYER_GONE);
    }
    app.history.push(layer, effectLabel(effect, !!selection));
    layer.takeTarget(out);
    kept = true;
  } finally {
    if (!kept) compositor.releaseTarget(out);
  }
  app.requestRender();
  return true;
}
