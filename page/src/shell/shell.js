// Wires the page shell once the App exists, in the order later steps rely on, and
// returns the hooks the automation uses.
import { blendModeNames } from '../engine/blend-modes.js';
import { bindActionElements, createActions, createRunAction, failureText, runReported } from './actions.js';
import { invoke as hostInvoke } from '../bridge/invoke.js';
import { createAgentDialog } from './agent-dialog.js';
import { refreshBlendMenu } from './blend-menu.js';
import { createColourPanel } from './colour-panel.js';
import { createCursorScale } from './cursor-size-menu.js';
import { readStoredCursorScale } from './cursors.js';
import { installDocumentDialogs } from './document-dialogs.js';
import { byId, el, setShellLifetime } from './dom.js';
import { effectMenuEntries, fillEffectMenus } from './effect-menus.js';
import { closeAllMenus, installMenuButtons, installMenuKeyboard } from './menus.js';
import { installFocusReturn } from './focus-return.js';
import { installDialogMnemonics } from './mnemonics.js';
import { createRecentSubmenu } from './recent-submenu.js';
import { installShortcuts } from './shortcuts.js';
import { HistoryPanel } from './history-panel.js';
import { LayersPanel } from './layers-panel.js';
import { installPanelCollapse, installStageListeners } from './stage-input.js';
import { bindDeselectButton, bindToolOptions, createSetBrushSize } from './tool-options.js';
import { createToolSelection, installToolbar } from './tool-selection.js';
import { installToolbarTooltip } from './tooltip.js';
import { versionLabel } from './version.js';

// Until recent files arrive the list is always empty.
function showNoRecentFiles() {
  byId('recent-list').replaceChildren(el('div', { class: 'empty' }, 'No recent files'));
}

function safeStorage() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

// ops: document operations from other modules (transformDocument, resizeImage,
// resizeCanvas, and later file, effect and agent operations; see actions.js).
// signal, when given, ends the shell's window listeners.
export function installShell(app, ops = {}, { signal } = {}) {
  setShellLifetime(signal);
  const toast = (message) => app.toast(message);
  // The App's start-up may already have built the panels; otherwise they start here.
  if (!app.layersPanel) {
    app.layersPanel = new LayersPanel(app);
    app.layersPanel.render();
  }
  if (!app.historyPanel) app.historyPanel = new HistoryPanel(app);

  // 1-3: menus.
  const recent = createRecentSubmenu(ops.refreshRecentList || showNoRecentFiles, () => closeMenus());
  const closeMenus = () => closeAllMenus(recent);
  installMenuKeyboard(closeMenus, () => recent.close());
  installDialogMnemonics();
  installMenuButtons(closeMenus, () => refreshBlendMenu(app, blendModeNames));
  refreshBlendMenu(app, blendModeNames);

  // 4: Adjust and Effects.
  const openEffect = (entry) => {
    if (!app.effectsDialog || !ops.effectCatalogue) throw new Error('Adjustments and effects are not available yet');
    return app.effectsDialog.open(entry);
  };
  fillEffectMenus(ops.effectCatalogue || effectMenuEntries, openEffect, (err) => toast(failureText(err)));

  // 5: recent list.
  Promise.resolve()
    .then(ops.refreshRecentList || showNoRecentFiles)
    .catch((err) => console.warn('Recent list:', err));

  // 6: actions, with the shell's own information dialogs.
  const agent = createAgentDialog({ invoke: ops.invoke || hostInvoke, toast });
  const actions = createActions(app, {
    showAbout: () => byId('about-dialog').showModal(),
    showRevisionHistory: () => byId('revision-history-dialog').showModal(),
    openAgentDialog: agent.openAgentDialog,
    ...ops,
  });
  const runAction = createRunAction(actions, closeMenus, toast);
  bindActionElements(runAction);
  byId('version-badge').textContent = `v${versionLabel}`;
  for (const id of ['about-close', 'revision-history-close']) {
    const button = byId(id);
    button.addEventListener('click', () => button.closest('dialog').close());
  }
  byId('menubar-undo').addEventListener('click', () => runReported(actions, 'undo', toast));
  byId('menubar-redo').addEventListener('click', () => runReported(actions, 'redo', toast));

  // 7-9: selection badge, panel sections, document dialogs.
  byId('selection-badge').addEventListener('click', () => {
    if (app.selection) app.setSelection(null);
  });
  if (typeof app.updateSelectionBadge === 'function') app.updateSelectionBadge();
  installPanelCollapse();
  if (ops.resizeImage && ops.resizeCanvas) installDocumentDialogs(app, ops);

  // 10: toolbar, cursors, tool options, stage.
  installToolbarTooltip();
  const storage = safeStorage();
  const storedScale = readStoredCursorScale(storage);
  const tools = createToolSelection(app, storedScale);
  app.setPanCursor = tools.setPanCursor;
  const cursor = createCursorScale({
    initial: storedScale,
    storage,
    rebuildCursors: tools.rebuildCursors,
    toast,
  });
  tools.selectTool('brush');
  app.afterPaste = () => tools.selectTool('move');
  installToolbar(tools.selectTool);
  let colour = null;
  bindToolOptions(app, { onBrushStyle: (style) => colour.onBrushStyle(style) });
  colour = createColourPanel(app);
  bindDeselectButton(app);
  installStageListeners(app);
  installFocusReturn(app.stage);

  // 11: keyboard shortcuts (after the paste listener, when there is one).
  const setBrushSize = createSetBrushSize(app);
  if (typeof ops.installPasteListener === 'function') ops.installPasteListener(app);
  installShortcuts({ app, actions, selectTool: tools.selectTool, setBrushSize, closeMenus });

  return {
    actions,
    runAction,
    closeMenus,
    selectTool: tools.selectTool,
    currentTool: tools.currentTool,
    openFile: ops.openFile,
    importFile: ops.importFile,
    setCursorScale: cursor.setCursorScale,
    cursorScale: cursor.cursorScale,
    setBrushSize,
  };
}
