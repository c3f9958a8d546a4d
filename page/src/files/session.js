// Open, import and save of the document, and the Recent submenu: the page's side of image
// files. All file access goes through the host (createHostFiles); nothing names a path the
// host has not given.
import { el } from '../shell/dom.js';
import { addRecentFile, listRecentFiles, relativeTime, storedRecentFile } from './recent.js';
import { maxTextureSize as maxTextureOf } from '../app/app.js';
import { documentSizeError } from '../app/transform-math.js';
import { importNeeds } from '../app/memory-rules.js';
import { memoryShortfall } from '../app/steps.js';
import { decodeImage, disposeDecodedImage, drawDecodedImage, textureSizeRefusal } from './decode.js';
import { JPEG_QUALITY, releaseImageData, targetToImageData, writeImage } from './save.js';
import { BUSY_TEXT, withBusy } from '../app/busy.js';
import { documentMark, markDocumentClean } from '../app/unsaved.js';
import { documentAbout, documentLoss } from '../app/document-questions.js';

export const TITLE_SUFFIX = ' — Ossel Paint';

// A file value from the host's record (bytes already decoded from its Base64), or null.
export function imageFileToFile(record) {
  if (!record) return null;
  const file = new File([record.bytes], record.name);
  file.nativePath = record.path;
  return file;
}

// The name Save proposes for a document opened from this file: a format that only opens (OpenEXR,
// WebP, GIF, BMP) becomes PNG under the same stem.
export function savingName(name) {
  if (/\.(png|jpe?g)$/i.test(name)) return name;
  const dot = name.lastIndexOf('.');
  return `${dot > 0 ? name.slice(0, dot) : name}.png`;
}

const folderOfPath = (path) => (typeof path === 'string' && path.lastIndexOf('/') >= 0 ? path.slice(0, path.lastIndexOf('/')) || '/' : null);

// What the Save As chooser is given: the file's own path, or the proposed name in the folder of
// the file the document came from (the host starts there when that folder exists).
export function saveSuggestion(session) {
  if (session.file) return session.file.path;
  if (!session.folder) return session.name;
  return `${session.folder.replace(/\/+$/, '')}/${session.name}`;
}

export function saveTargetOf(file) {
  if (!file || typeof file.nativePath !== 'string') return null;
  const format = /\.jpe?g$/i.test(file.name) ? 'jpg' : /\.png$/i.test(file.name) ? 'png' : null;
  return format ? { path: file.nativePath, name: file.name, format } : null;
}

// The file chooser was open while an agent replaced or resized the document: the file named there
// was chosen for the work as it was, so nothing is written.
export const saveOverTakenText = (why) => `Save cancelled — ${why} while the file chooser was open; nothing was written`;

// The native chooser's title: the question is named by it.
export const SAVE_AS_NAME = 'Save As';

const messageOf = (err) => (err && err.message !== undefined ? err.message : String(err));

// host: createHostFiles(); recent: { add, list } (IndexedDB by default); mayDiscardChanges: asked
// before a recent file replaces the document (true, or a promise of whether to go ahead).
export function createDocumentFiles(app, {
  host, recent = { add: addRecentFile, list: listRecentFiles }, mayDiscardChanges = () => true,
} = {}) {
  const doc = app.stage ? app.stage.ownerDocument : document;
  let saving = false;
  let closeMenus = () => {};

  const maxTextureSize = () => maxTextureOf(app.compositor);

  async function pickImageFile() {
    return imageFileToFile(await host.pick());
  }

  async function reopenRecentFile(entry) {
    if (entry.nativePath) return imageFileToFile(await host.read(entry.nativePath));
    return storedRecentFile(entry);
  }

  async function chooseSaveTarget(suggestedName = 'image.png') {
    return host.choose(suggestedName);
  }

  // The chooser of a save, watched as a question about the document while it is open.
  async function chooseWatched(suggestedName) {
    const watch = app.documentQuestions?.watchHost(SAVE_AS_NAME, () => host.closeChoosers?.());
    try {
      return { target: await chooseSaveTarget(suggestedName), closedBecause: watch?.why ?? null };
    } finally {
      watch?.forget();
    }
  }

  async function remember(file) {
    await recent.add(file);
    await refreshRecentList();
  }

  // Decoded and checked before anything changes: a document the GPU or the core cannot hold
  // would be saved back over the original as a broken image.
  async function decodeFitting(file, refusalOf) {
    const image = await decodeImage(file);
    const refusal = refusalOf(image.width, image.height, maxTextureSize());
    if (refusal) {
      disposeDecodedImage(image);
      throw new Error(refusal);
    }
    return image;
  }

  // Decoding, uploading and encoding hold the page for seconds on a large image: behind the cue.
  async function openFile(file) {
    if (!file) return;
    app.compositor.requireContext();
    await withBusy(BUSY_TEXT.open, () => openNow(file), doc);
  }

  async function openNow(file) {
    // The document's own limits (sides, GPU textures; the core's 64 megapixels follow from the
    // sides) are checked here too, so that a refusal leaves the current document whole.
    const image = await decodeFitting(file, documentSizeError);
    // The free memory too, now that the size is known.
    const refusal = app.documentRefusal(image.width, image.height, { opened: true });
    if (refusal || !app.newDocument(image.width, image.height, { background: 'none' })) {
      disposeDecodedImage(image);
      throw new Error(refusal ?? documentSizeError(image.width, image.height, maxTextureSize()) ?? 'The image could not become a document');
    }
    app.documentSession.file = saveTargetOf(file);
    app.documentSession.name = savingName(file.name);
    app.documentSession.folder = folderOfPath(file.nativePath) ?? file.sourceFolder ?? null;
    doc.title = file.name + TITLE_SUFFIX;
    const layer = app.activeLayer();
    layer.name = 'Image';
    drawDecodedImage(app.brushEngine, image, layer);
    markDocumentClean(app);
    app.layersPanel?.render();
    app.requestRender();
    await remember(file);
  }

  async function importFile(file) {
    if (!file) return;
    app.compositor.requireContext();
    await withBusy(BUSY_TEXT.import, () => importNow(file), doc);
  }

  async function importNow(file) {
    const image = await decodeFitting(file, textureSizeRefusal);
    const { width, height } = app.compositor;
    const refusal = memoryShortfall(app, 'Importing the image',
      importNeeds({ width, height, imageWidth: image.width, imageHeight: image.height }));
    if (refusal) {
      disposeDecodedImage(image);
      throw new Error(refusal);
    }
    const layer = app.addLayer('Imported image');
    drawDecodedImage(app.brushEngine, image, layer);
    app.requestRender();
    await remember(file);
  }

  async function refreshRecentList() {
    const list = doc.getElementById('recent-list');
    list.replaceChildren();
    const entries = await recent.list();
    if (!entries.length) {
      list.append(el('div', { class: 'empty' }, 'No recent files'));
      return;
    }
    const now = Date.now();
    for (const entry of entries) {
      const button = el('button', { type: 'button', role: 'menuitem', title: entry.name });
      button.append(el('span', { class: 'recent-name' }, entry.name), el('span', { class: 'when' }, relativeTime(entry.time, now)));
      button.addEventListener('click', async () => {
        closeMenus();
        try {
          if (!(await mayDiscardChanges())) return;
          await openFile(await reopenRecentFile(entry));
        } catch (err) {
          app.toast(`Could not open image: ${messageOf(err)}`);
        }
      });
      list.append(button);
    }
  }

  // True once the document was written.
  async function saveDocument({ saveAs = false } = {}) {
    if (saving) return false;
    saving = true;
    let image = null;
    try {
      const session = app.documentSession;
      const mark = documentMark(app);
      try {
        image = targetToImageData(app.compositor, app.compositor.composite(app.layers, { background: 'none' }));
      } finally {
        app.requestRender();
      }
      const asking = saveAs || !session.file;
      const about = documentAbout(app);
      const chosen = asking ? await chooseWatched(saveSuggestion(session)) : { target: session.file };
      const { target, closedBecause } = chosen;
      // Closed for an agent's change: the person was told why when it closed. A file chosen all
      // the same (the answer crossed the close) is refused in words of its own.
      if (closedBecause) {
        if (target) app.toast(saveOverTakenText(closedBecause));
        return false;
      }
      if (!target) {
        app.toast('Save cancelled');
        return false;
      }
      const why = asking && documentLoss(about, documentAbout(app));
      if (why) {
        app.toast(saveOverTakenText(why));
        return false;
      }
      await withBusy(BUSY_TEXT.save, () => writeImage(host, image, target, JPEG_QUALITY), doc);
      session.file = target;
      session.name = target.name;
      // What was written is the saved state (unless a new document took its place meanwhile).
      if (app.documentSession === session) {
        doc.title = target.name + TITLE_SUFFIX;
        markDocumentClean(app, mark);
      }
      app.toast(`Saved ${target.name}`);
      return true;
    } catch (err) {
      app.toast(`Could not save image: ${messageOf(err)}`);
      return false;
    } finally {
      if (image) releaseImageData(app.compositor, image);
      saving = false;
    }
  }

  return {
    pickImageFile, imageFileToFile, reopenRecentFile, saveTargetOf, chooseSaveTarget,
    openFile, importFile, refreshRecentList, saveDocument,
    // The shell's closeMenus exists only after the menus are wired.
    setCloseMenus(fn) {
      closeMenus = fn;
    },
  };
}
