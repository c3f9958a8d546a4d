// Page start-up of the painting engine: builds the App and its engines on the page's elements,
// makes the first document and publishes the App as window.__app.
import { Compositor } from '../engine/compositor.js';
import { BrushEngine } from '../engine/brush-engine.js';
import { History } from '../engine/history.js';
import { ToolManager } from '../tools/tool-manager.js';
import { EffectRunner } from '../effects/runner.js';
import { createApp } from './app.js';
import { installClipboard } from '../clipboard/clipboard.js';

export const START_WIDTH = 1024;
export const START_HEIGHT = 704;
export const CONTEXT_LOST_STATUS = 'GPU context lost — reload the page to continue';
export const CONTEXT_LOST_ALERT =
  'The browser lost the WebGL (GPU) context, usually due to memory pressure or a driver reset. ' +
  'The canvas cannot be recovered — please reload the page. Consider exporting work more often on very large documents.';

export function startApp(doc = document) {
  const app = createApp(doc);
  installClipboard(app, doc);
  const glCanvas = doc.getElementById('gl-canvas');
  app.compositor = new Compositor(glCanvas, START_WIDTH, START_HEIGHT);
  app.brushEngine = new BrushEngine(app.compositor);
  app.history = new History(app.compositor);
  app.history.onDocumentRestore = () => app.onDocumentResized();
  app.effects = new EffectRunner(app.compositor);
  app.toolManager = new ToolManager(app, doc.getElementById('overlay-canvas'));
  app.newDocument(START_WIDTH, START_HEIGHT);
  doc.defaultView.__app = app;
  glCanvas.addEventListener('webglcontextlost', (e) => onContextLost(app, doc, e));
  return app;
}

// There is no restore: the document is gone with the context.
export function onContextLost(app, doc, event) {
  event.preventDefault();
  app.contextLost = true;
  const status = doc.getElementById('status-doc');
  if (status) status.textContent = CONTEXT_LOST_STATUS;
  doc.defaultView.alert(CONTEXT_LOST_ALERT);
}

