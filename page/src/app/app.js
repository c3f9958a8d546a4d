// The App: the page's one owner of document, tool options, view and status readouts.
// Engine instances (compositor, brush engine, history, tool manager) are attached by start-up.
import { Layer } from '../engine/layer.js';
import { GPU_CONTEXT_LOST } from '../engine/compositor.js';
import {
  clampZoom, fitZoom, layoutStage, overlayRect, bitmapSide, zoomText, posText, docText, colorHex, colorRgbText,
} from './view-math.js';
import { documentSizeError } from './transform-math.js';
import { layerAction } from './layer-actions.js';
import { documentNeeds } from './memory-rules.js';
import { memoryShortfall } from './steps.js';
import { asOwnFrame, asOwnWork } from './own-work.js';
import { isBusyWork } from './busy.js';
import { disposeLayer } from './layer-dispose.js';
import { markDocumentClean } from './unsaved.js';
import { installSelection } from '../selection/selection.js';
import { installDocumentQuestions } from './document-questions.js';

export const TOAST_MS = 2500;
export const UNTITLED_TITLE = 'Untitled — Ossel Paint';

export function defaultState() {
  return {
    color: { r: 0.227, g: 0.627, b: 1, a: 1 },
    size: 24,
    hardness: 0.7,
    flow: 1,
    wandTolerance: 32,
    wandSampleMerged: true,
    fillTolerance: 32,
    fillMode: 'contiguous',
    brushStyle: 'smooth',
  };
}

const px = (v) => `${v}px`;

// doc: the Document holding the page's elements (the App looks them up by id).
export function createApp(doc = document) {
  const el = (id) => doc.getElementById(id);
  const win = doc.defaultView;
  let frameRequest = 0;
  let toastTimer = 0;

  const app = {
    layers: [],
    activeIndex: 0,
    zoom: 1,
    stage: el('stage'),
    state: defaultState(),
    selection: null,
    clipboard: null,
    systemClipboard: null,
    compositor: null,
    brushEngine: null,
    history: null,
    effects: null,
    layersPanel: null,
    historyPanel: null,
    effectsDialog: null,
    toolManager: null,
    documentSession: null,
    selectionDragOffset: null,
    setPanCursor: null,
    afterPaste: null,
    contextLost: false,
    // () → bytes this machine can still give, or null when unknown (set at start-up).
    freeMemory: null,

    activeLayer() {
      return this.layers[this.activeIndex] ?? null;
    },

    setActiveLayer(layer) {
      const i = this.layers.indexOf(layer);
      if (i >= 0 && i !== this.activeIndex) {
        this.activeIndex = i;
        // Idle frames make the new active layer ready for its first stroke.
        this.requestRender();
      }
    },

    color() {
      return this.state.color;
    },

    setColor(c) {
      this.state.color = c;
      const hex = colorHex(c);
      const input = el('color-input');
      if (input) input.value = hex;
      const alpha = el('alpha-input');
      if (alpha) alpha.value = String(c.a);
      const swatch = el('color-swatch');
      if (swatch) swatch.style.background = hex;
      const readHex = el('readout-hex');
      if (readHex) readHex.textContent = hex;
      const readRgb = el('readout-rgb');
      if (readRgb) readRgb.textContent = colorRgbText(c);
    },

    brushParams() {
      const s = this.state;
      return { size: s.size, hardness: s.hardness, flow: s.flow, style: s.brushStyle, chalk: s.brushStyle === 'chalk' };
    },

    getZoom() {
      return this.zoom;
    },

    requestRender() {
      if (frameRequest) return;
      frameRequest = win.requestAnimationFrame(() => {
        frameRequest = 0;
        const c = this.compositor;
        if (c && isBusyWork(c.width, c.height)) asOwnFrame(drawOwnFrame, moreFrames);
        else this.drawFrame();
      });
    },

    // One frame. A frame that shows nothing new takes one step of the idle work that makes the
    // active layer's first stroke short (one whole pass each): its stroke buffer and preview, then
    // the flattening below it. Frames keep coming while such work is left; none runs while a
    // button is held, nor in a frame that shows a change (it would hold the change back).
    drawFrame() {
      const c = this.compositor;
      if (!c || this.contextLost) return;
      this.toolManager?.beforeFrame();
      let more = c.compositeToScreen(this.layers, this.activeIndex, { idle: false });
      // After a change, one more frame looks for idle work.
      if (!c.frameShowedNothing) more = true;
      else if (!this.toolManager?.pointerDown) {
        if (this.brushEngine?.prepareStep(this.activeLayer())) more = true;
        else more = c.prepareBelow(this.layers, this.activeIndex);
      }
      if (more) this.requestRender();
    },

    // Whether a frame is asked for (idle work after a change asks for one after another).
    framePending() {
      return frameRequest !== 0;
    },

    // Draws now instead of at the next frame (tests and benchmarks that read the canvas).
    renderNow() {
      if (frameRequest) win.cancelAnimationFrame(frameRequest);
      frameRequest = 0;
      this.drawFrame();
    },

    setStatusPos(p) {
      this.lastPointer = p;
      const s = el('status-pos');
      if (s) s.textContent = posText(p);
    },

    toast(message) {
      const s = el('status-msg');
      if (!s) return;
      s.textContent = message;
      s.classList.remove('fade');
      win.clearTimeout(toastTimer);
      toastTimer = win.setTimeout(() => s.classList.add('fade'), TOAST_MS);
    },

    onDocumentResized() {
      this.setSelection(null);
      const canvas = el('gl-canvas');
      const { width, height } = this.compositor;
      // The renderer owns the drawing buffer size; keep the element's bitmap in step with it.
      if (canvas && (canvas.width !== width || canvas.height !== height)) {
        canvas.width = width;
        canvas.height = height;
      }
      const s = el('status-doc');
      if (s) s.textContent = docText(width, height);
      this.setZoom(this.zoom);
      this.requestRender();
    },

    setZoom(z, anchor = null) {
      const canvas = el('gl-canvas');
      const stage = this.stage;
      const R = canvas.getBoundingClientRect();
      const S = stage.getBoundingClientRect();
      if (Number.isFinite(z)) this.zoom = clampZoom(z);
      const out = layoutStage(
        {
          docW: this.compositor.width,
          docH: this.compositor.height,
          zoom: this.zoom,
          canvas: R,
          stage: S,
          borderLeft: stage.clientLeft,
          borderTop: stage.clientTop,
          clientW: stage.clientWidth,
          clientH: stage.clientHeight,
        },
        anchor,
      );
      canvas.style.width = px(out.dw);
      canvas.style.height = px(out.dh);
      const content = el('stage-content');
      content.style.width = px(out.contentW);
      content.style.height = px(out.contentH);
      const wrapper = el('doc-wrapper');
      wrapper.style.left = px(out.left);
      wrapper.style.top = px(out.top);
      stage.scrollLeft = out.scrollLeft;
      stage.scrollTop = out.scrollTop;
      const s = el('status-zoom');
      if (s) s.textContent = zoomText(this.zoom);
      this.updateOverlay();
    },

    updateOverlay() {
      const canvas = el('gl-canvas');
      const overlay = el('overlay-canvas');
      const stage = this.stage;
      const R = canvas.getBoundingClientRect();
      const S = stage.getBoundingClientRect();
      const o = overlayRect(R, S.left + stage.clientLeft, S.top + stage.clientTop, stage.clientWidth, stage.clientHeight);
      overlay.style.left = px(o.left);
      overlay.style.top = px(o.top);
      overlay.style.width = px(o.width);
      overlay.style.height = px(o.height);
      const r = win.devicePixelRatio || 1;
      const bw = bitmapSide(o.width, r);
      const bh = bitmapSide(o.height, r);
      if (overlay.width !== bw) overlay.width = bw;
      if (overlay.height !== bh) overlay.height = bh;
      this.toolManager?.overlayMoved();
    },

    zoomAtCenter(z) {
      const S = this.stage.getBoundingClientRect();
      const cx = S.left + this.stage.clientLeft + this.stage.clientWidth / 2;
      const cy = S.top + this.stage.clientTop + this.stage.clientHeight / 2;
      this.setZoom(z, { clientX: cx, clientY: cy });
    },

    zoomToFit() {
      this.setZoom(fitZoom(this.stage.clientWidth, this.stage.clientHeight, this.compositor.width, this.compositor.height));
    },

    // Why a new w × h document (`opened`: of an opened image) cannot replace this one: the GPU
    // context was lost (its targets would hold nothing), the size cannot be a document, or this
    // machine's free memory cannot hold it once the current layers are freed. Null when it can.
    documentRefusal(w, h, { opened = false } = {}) {
      if (this.compositor.isLost()) return GPU_CONTEXT_LOST;
      const sizeError = documentSizeError(w, h, maxTextureSize(this.compositor));
      if (sizeError) return sizeError;
      let released = 0;
      for (const { target, previewTarget } of this.layers) {
        for (const t of [target, previewTarget]) if (t) released += t.width * t.height * 4;
      }
      return memoryShortfall(this, opened ? 'Opening the image' : 'Making the image',
        documentNeeds({ width: w, height: h, opened, released }));
    },

    // Returns false (with a toast) when documentRefusal gives a reason; the old one is kept.
    newDocument(w, h, { background = 'white' } = {}) {
      const error = this.documentRefusal(w, h);
      if (error) {
        this.toast(error);
        return false;
      }
      // A person's effect preview and press belong to the document going away.
      this.effectsDialog?.documentReplaced();
      this.toolManager?.documentLeaving();
      this.documentSession = { file: null, name: 'image.png' };
      doc.title = UNTITLED_TITLE;
      // The history goes first: it frees the layers only its entries held (merged or deleted ones);
      // the listed layers are freed next. Each layer is freed exactly once.
      this.history?.clear();
      for (const layer of this.layers) disposeLayer(layer);
      this.layers = [];
      this.compositor.resize(w, h);
      const bg = new Layer(this.compositor, 'Background');
      if (background === 'white') this.brushEngine.fillRect(bg, 0, 0, w, h, { r: 1, g: 1, b: 1, a: 1 });
      this.layers.push(bg);
      this.activeIndex = 0;
      // The stroke buffer and the preview are made in the idle frames after the picture shows.
      this.onDocumentResized();
      this.zoomToFit();
      this.layersPanel?.render();
      markDocumentClean(this);
      return true;
    },

    addLayer(name) {
      const layer = new Layer(this.compositor, name);
      const at = this.layers.length === 0 ? 0 : Math.min(this.activeIndex + 1, this.layers.length);
      this.layers.splice(at, 0, layer);
      this.activeIndex = at;
      this.layersPanel?.render();
      this.requestRender();
      return layer;
    },

    layerAction(action) {
      // A merge of large layers holds the thread for a while.
      asOwnWork(() => layerAction(this, action));
      this.layersPanel?.render();
      this.requestRender();
    },
  };
  // setSelection, updateSelectionBadge, drawSelectionAnts.
  installSelection(app, doc);
  // documentQuestions: the person's open questions about the document.
  installDocumentQuestions(app);
  // A large document's frame, as the program's own work (made once: it runs every frame).
  const drawOwnFrame = () => app.drawFrame();
  const moreFrames = () => frameRequest !== 0;
  return app;
}

export function maxTextureSize(compositor) {
  return compositor?.renderer?.capabilities?.maxTextureSize ?? Infinity;
}
