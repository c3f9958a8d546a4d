// Page start-up of the painting engine: builds the App and its engines on the page's elements,
// makes the first document and publishes the App as window.__app.
import { Compositor, GPU_CONTEXT_LOST } from '../engine/compositor.js';
import { BrushEngine } from '../engine/brush-engine.js';
import { History } from '../engine/history.js';
import { ToolManager } from '../tools/tool-manager.js';
import { EffectRunner } from '../effects/runner.js';
import { createApp } from './app.js';
import { releaseLayer } from './layer-dispose.js';
import { installClipboard } from '../clipboard/clipboard.js';
import { memoryAvailable } from '../core/native-core.js';
import { reloadPage } from './own-page.js';

export const START_WIDTH = 1024;
export const START_HEIGHT = 704;
export const CONTEXT_LOST_STATUS = GPU_CONTEXT_LOST;
export const CONTEXT_LOST_ALERT =
  'The browser lost the WebGL (GPU) context, usually due to memory pressure or a driver reset. ' +
  'The canvas cannot be recovered: reload the page to paint again (the picture\'s unsaved changes and its undo ' +
  'history are lost). Consider exporting work more often on very large documents.';
export const CONTEXT_LOST_RELOAD = 'Reload the page';

export function startApp(doc = document) {
  const app = createApp(doc);
  installClipboard(app, doc);
  const glCanvas = doc.getElementById('gl-canvas');
  app.compositor = new Compositor(glCanvas, START_WIDTH, START_HEIGHT);
  app.brushEngine = new BrushEngine(app.compositor);
  app.history = new History(app.compositor);
  app.history.onDocumentRestore = () => app.onDocumentResized();
  app.history.onRelease = (layer) => releaseLayer(app, layer);
  app.history.listedLayers = () => app.layers;
  app.effects = new EffectRunner(app.compositor);
  // Whole-document work asks first whether this machine can hold it.
  app.freeMemory = memoryAvailable;
  app.toolManager = new ToolManager(app, doc.getElementById('overlay-canvas'));
  app.newDocument(START_WIDTH, START_HEIGHT);
  doc.defaultView.__app = app;
  glCanvas.addEventListener('webglcontextlost', (e) => onContextLost(app, doc, e));
  return app;
}

// There is no restore: the document is gone with the context.
export function onContextLost(app, doc, event, reload = () => reloadPage(doc.defaultView)) {
  event.preventDefault();
  app.contextLost = true;
  const status = doc.getElementById('status-doc');
  if (status) status.textContent = CONTEXT_LOST_STATUS;
  showContextLost(doc, reload);
}

// A modal dialog of the page, not alert(): alert holds the page's script, and with it every agent
// call queued behind it, until a person answers.
function showContextLost(doc, reload) {
  let dialog = doc.getElementById('context-lost-dialog');
  if (!dialog) {
    dialog = doc.createElement('dialog');
    dialog.id = 'context-lost-dialog';
    dialog.className = 'form-dialog';
    dialog.setAttribute('role', 'alertdialog');
    dialog.setAttribute('aria-describedby', 'context-lost-message');
    const form = doc.createElement('form');
    form.method = 'dialog';
    const message = doc.createElement('p');
    message.id = 'context-lost-message';
    message.textContent = CONTEXT_LOST_ALERT;
    const buttons = doc.createElement('div');
    buttons.className = 'row dialog-buttons';
    const ok = doc.createElement('button');
    ok.className = 'primary';
    ok.value = 'ok';
    ok.autofocus = true;
    ok.textContent = 'OK';
    // A fresh page makes a fresh context: the only way back to painting.
    const again = doc.createElement('button');
    again.type = 'button';
    again.id = 'context-lost-reload';
    again.textContent = CONTEXT_LOST_RELOAD;
    again.addEventListener('click', () => reload());
    buttons.append(ok, again);
    form.append(message, buttons);
    dialog.append(form);
    doc.body.append(dialog);
  }
  if (!dialog.open) dialog.showModal();
}

