// The action table: every menu entry, shortcut and automation command runs one of
// these 31 operations. Menu entries go through runAction, which reports failures.
import { byId } from './dom.js';
import { versionLabel } from './version.js';
import { busyWhen, BUSY_TEXT, isBusyWork } from '../app/busy.js';
import { asOwnWork } from '../app/own-work.js';
import { MemoryRefusal } from '../app/steps.js';

export const actionNames = [
  'new', 'open', 'import', 'save', 'save-as',
  'layer-add', 'layer-dup', 'layer-delete', 'layer-merge',
  'undo', 'redo', 'cut', 'copy', 'copy-merged', 'paste', 'deselect',
  'about', 'check-updates', 'revision-history', 'agent-connect',
  'clear-layer', 'resize', 'canvas-size',
  'flip-h', 'flip-v', 'rot-cw', 'rot-ccw',
  'zoom-in', 'zoom-out', 'zoom-100', 'zoom-fit',
];

const ZOOM_STEP = 1.25;

export class NotAvailableError extends Error {}

const unavailable = (what) => () => {
  throw new NotAvailableError(`${what} is not available yet`);
};

// Calls app[method](...args) when the App has that member, else reports it missing.
function appCall(app, method, what, ...args) {
  return () => (typeof app[method] === 'function' ? app[method](...args) : unavailable(what)());
}

function docSize(app) {
  return { w: app.compositor.width, h: app.compositor.height };
}

function showSizeDialog(app, prefix) {
  const { w, h } = docSize(app);
  byId(`${prefix}-w`).value = String(w);
  byId(`${prefix}-h`).value = String(h);
  const dialog = byId(`${prefix}-dialog`);
  dialog.showModal();
  app.documentQuestions?.watch(dialog);
}

// ops holds the operations other modules provide: transformDocument (always),
// and as they arrive pickImageFile, openFile, importFile, saveDocument,
// checkForUpdates, openAgentDialog, showAbout, showRevisionHistory, clearLayer, mayDiscardChanges.
export function createActions(app, ops = {}) {
  const op = (name, what, fn) => (typeof ops[name] === 'function' ? fn : unavailable(what));
  // Whole-document work on a large image goes behind the busy cue.
  const large = () => isBusyWork(app.compositor.width, app.compositor.height);
  const transform = (kind) => () => busyWhen(large(), BUSY_TEXT.transform, () => ops.transformDocument(app, kind));
  const zoomBy = (factor) => () => app.zoomAtCenter(app.getZoom() * factor);
  const historyStep = (step) => () => busyWhen(large() && app.history[step === 'undo' ? 'canUndo' : 'canRedo'](), BUSY_TEXT[step], () => {
    if (app.history[step]()) app.requestRender();
  });
  // A person's unsaved work is asked about first (ops.mayDiscardChanges: true, or a promise).
  const unsavedFirst = (fn) => () => {
    const may = typeof ops.mayDiscardChanges === 'function' ? ops.mayDiscardChanges() : true;
    return may === true ? fn() : Promise.resolve(may).then((yes) => (yes ? fn() : undefined));
  };
  // After a GPU context loss no document can be made or read in: said at once, before any
  // question, dialog or file chooser.
  const withContext = (fn) => () => {
    app.compositor.requireContext();
    return fn();
  };
  return {
    new: withContext(unsavedFirst(() => showSizeDialog(app, 'new'))),
    open: op('openFile', 'Opening images', withContext(unsavedFirst(async () => {
      const file = await ops.pickImageFile();
      if (file) await ops.openFile(file);
    }))),
    import: op('importFile', 'Importing images', withContext(async () => {
      const file = await ops.pickImageFile();
      if (file) await ops.importFile(file);
    })),
    save: op('saveDocument', 'Saving', () => ops.saveDocument()),
    'save-as': op('saveDocument', 'Saving', () => ops.saveDocument({ saveAs: true })),
    'layer-add': () => app.layerAction('add'),
    'layer-dup': () => app.layerAction('dup'),
    'layer-delete': () => app.layerAction('delete'),
    'layer-merge': () => app.layerAction('merge'),
    undo: historyStep('undo'),
    redo: historyStep('redo'),
    cut: appCall(app, 'cutSelection', 'Cut'),
    copy: appCall(app, 'copySelection', 'Copy'),
    'copy-merged': appCall(app, 'copySelection', 'Copy merged', { merged: true }),
    paste: appCall(app, 'pasteClipboard', 'Paste'),
    deselect: () => app.setSelection(null),
    about: op('showAbout', 'About', () => {
      byId('about-version').textContent = `Version ${versionLabel}`;
      ops.showAbout();
    }),
    'check-updates': op('checkForUpdates', 'Checking for updates', () => ops.checkForUpdates()),
    'revision-history': op('showRevisionHistory', 'Revision history', () => ops.showRevisionHistory()),
    'agent-connect': op('openAgentDialog', 'Connecting an AI agent', () => ops.openAgentDialog()),
    'clear-layer': () => clearLayer(app, ops),
    resize: () => showSizeDialog(app, 'resize'),
    'canvas-size': () => showSizeDialog(app, 'canvas'),
    'flip-h': transform('flipH'),
    'flip-v': transform('flipV'),
    'rot-cw': transform('rotCW'),
    'rot-ccw': transform('rotCCW'),
    'zoom-in': zoomBy(ZOOM_STEP),
    'zoom-out': zoomBy(1 / ZOOM_STEP),
    'zoom-100': () => app.zoomAtCenter(1),
    'zoom-fit': () => app.zoomToFit(),
  };
}

function clearLayer(app, ops) {
  const layer = app.activeLayer();
  if (!layer) return;
  if (app.selection) {
    if (typeof ops.eraseSelectionPixels !== 'function') unavailable('Clearing a selection')();
    app.history.push(layer, 'Clear selection');
    ops.eraseSelectionPixels(app, layer, app.selection);
  } else {
    app.history.push(layer, 'Clear layer');
    layer.clear();
  }
  app.requestRender();
}

// A refusal for memory says itself that nothing was changed.
export const failureText = (err) => (err instanceof MemoryRefusal ? err.message
  : `Could not complete action: ${err && err.message !== undefined ? err.message : err}`);

// Runs one action of the table and turns a thrown error or a rejected promise into the
// failure toast. Menu entries and keyboard shortcuts both come through here, so a failing
// Ctrl+S says what the failing File > Save says.
export function runReported(actions, name, toast) {
  // Only the table's own names: "constructor" or "toString" must not run anything.
  if (!Object.hasOwn(actions, name)) return;
  try {
    // What the action does before it first waits is the program's own work (a copy of a large
    // picture, say); work after that goes behind the busy cue.
    let result;
    asOwnWork(() => {
      result = actions[name]();
    });
    if (result && typeof result.then === 'function') result.then(undefined, (err) => toast(failureText(err)));
  } catch (err) {
    toast(failureText(err));
  }
}

// The menu path: close the menus, then run the action reported.
export function createRunAction(actions, closeMenus, toast) {
  return function runAction(name) {
    closeMenus();
    runReported(actions, name, toast);
  };
}

export function bindActionElements(runAction, root = document) {
  for (const node of root.querySelectorAll('[data-action]')) {
    node.addEventListener('click', () => runAction(node.dataset.action));
  }
}
