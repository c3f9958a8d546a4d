// Page start-up. The native core module is imported first: its evaluation asks the core
// for the paper size, so nothing else starts unless the core answers. The start-up guard comes
// before it: a failure then shows as a message on the page, not as a blank window.
import './engine/startup-guard.js';
import { paperSize } from './core/native-core.js';
import { startApp } from './app/start.js';
import { showRecoveryNotice } from './app/recovery-notice.js';
import { watchOwnDocument } from './app/own-page.js';
import { installPageNotice } from './shell/page-notice.js';
import { installControlNotice } from './shell/control-notice.js';
import { invoke } from './bridge/invoke.js';
import { resizeCanvas, resizeImage, transformDocument } from './app/transforms.js';
import { installShell } from './shell/shell.js';
import { installPasteListener } from './clipboard/clipboard.js';
import { effectCatalogue } from './effects/catalogue.js';
import { EffectDialog } from './effects/dialog.js';
import { eraseSelectionPixels } from './clipboard/region.js';
import { installAutomation } from './automation/dispatcher.js';
import { createHostFiles } from './files/host-files.js';
import { listRecentFiles, storedRecentFile } from './files/recent.js';
import { createDocumentFiles } from './files/session.js';
import { createUnsavedGuard, installCloseRequest } from './shell/unsaved-dialog.js';
import { UPDATE_INFO, createUpdateChecker } from './files/updates.js';
import { displayVersion, revision } from './shell/version.js';

function showCoreStatus() {
  const status = document.getElementById('core-status');
  if (status) status.textContent = `Native core ready (paper texture ${paperSize} × ${paperSize})`;
}

showCoreStatus();

// The App with its first document, then the shell: menus, panels, toolbar, options and keys.
// The automation comes last, once every action, hook and panel exists.
const app = startApp(document);
app.effectsDialog = new EffectDialog(app);
// The unsaved-work question needs the save, and Open Recent needs the question.
let unsaved = null;
const files = createDocumentFiles(app, { host: createHostFiles(), mayDiscardChanges: () => unsaved.mayDiscardChanges() });
unsaved = createUnsavedGuard(app, { saveDocument: files.saveDocument });
installCloseRequest(unsaved);
const checkForUpdates = createUpdateChecker({ ...UPDATE_INFO, version: displayVersion, revision });
export const automationHooks = installShell(app, {
  transformDocument, resizeImage, resizeCanvas, effectCatalogue,
  eraseSelectionPixels: (a, layer, sel) => eraseSelectionPixels(a.brushEngine, layer, sel),
  pickImageFile: files.pickImageFile,
  openFile: files.openFile,
  importFile: files.importFile,
  saveDocument: files.saveDocument,
  mayDiscardChanges: unsaved.mayDiscardChanges,
  refreshRecentList: files.refreshRecentList,
  checkForUpdates,
  installPasteListener,
});
files.setCloseMenus(automationHooks.closeMenus);
const showNotice = installPageNotice();
installControlNotice(invoke, showNotice, { atStart: !showRecoveryNotice(showNotice) });
watchOwnDocument(document);
// Once the first frame is up, the passes of a move inside a selection are drawn once, so that
// the first press does not wait for software GL to build them.
requestAnimationFrame(() => setTimeout(() => app.toolManager.tools.move.prepare(), 0));
installAutomation(app, automationHooks, {
  ops: {
    // An agent's entry is opened from its stored bytes, without a path: it is recorded anew.
    listRecentFiles: async () => (await listRecentFiles()).map((entry) => ({ ...entry, opened: entry.time })),
    recentEntryFile: storedRecentFile,
  },
});
