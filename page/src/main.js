// Page start-up. The native core module is imported first: its evaluation asks the core
// for the paper size, so nothing else starts unless the core answers. The start-up guard comes
// before it: a failure then shows as a message on the page, not as a blank window.
import './engine/startup-guard.js';
import { paperSize } from './core/native-core.js';
import { startApp } from './app/start.js';
import { resizeCanvas, resizeImage, transformDocument } from './app/transforms.js';
import { installShell } from './shell/shell.js';
import { createHostFiles } from './files/host-files.js';
import { createDocumentFiles } from './files/session.js';
import { UPDATE_INFO, createUpdateChecker } from './files/updates.js';
import { displayVersion, revision } from './shell/version.js';

function showCoreStatus() {
  const status = document.getElementById('core-status');
  if (status) status.textContent = `Native core ready (paper texture ${paperSize} × ${paperSize})`;
}

showCoreStatus();

// The App with its first document, then the shell: menus, panels, toolbar, options and keys.
// The automation takes the shell's hooks when it arrives.
const app = startApp(document);
const files = createDocumentFiles(app, { host: createHostFiles() });
const checkForUpdates = createUpdateChecker({ ...UPDATE_INFO, version: displayVersion, revision });
export const automationHooks = installShell(app, {
  transformDocument,
  resizeImage,
  resizeCanvas,
  pickImageFile: files.pickImageFile,
  openFile: files.openFile,
  importFile: files.importFile,
  saveDocument: files.saveDocument,
  refreshRecentList: files.refreshRecentList,
  checkForUpdates,
});
files.setCloseMenus(automationHooks.closeMenus);
