// Asks before a person's unsaved work is thrown away: by New, Open, Open Recent and by closing
// the window. Agents' tools do not come through here: their descriptions say they discard.
import { hasUnsavedChanges } from '../app/unsaved.js';
import { closedAsCancelText, documentAbout, documentLoss, unsavedLossText } from '../app/document-questions.js';
import { askModal } from './dom.js';

export const DISCARD_TITLE = 'Discard unsaved changes?';
export const unsavedTitle = (file) => (file ? `Save changes to ${file.name}?` : DISCARD_TITLE);

const questionName = (title) => `"${title}"`;

// Shows the question and gives the value of the button that closed it ("cancel" for Escape, and
// when the document it is about was replaced or resized before an answer).
function askUnsaved(app, doc, title) {
  const dialog = doc.getElementById('unsaved-dialog');
  if (!dialog) return Promise.resolve('discard');
  doc.getElementById('unsaved-title').textContent = title;
  const answer = askModal(dialog);
  app.documentQuestions?.watch(dialog, questionName(title), { aboutUnsaved: true });
  return answer;
}

// saveDocument(): true once the document was written.
export function createUnsavedGuard(app, { saveDocument, doc = document, win = window }) {
  let pending = null;

  async function askThenSave() {
    const title = unsavedTitle(app.documentSession?.file);
    const about = documentAbout(app);
    const answer = await askUnsaved(app, doc, title);
    // An answer given in the moment between an agent's change and the question's closing: the
    // work it was about is gone, and saving would write the agent's document in its place.
    const why = documentLoss(about, documentAbout(app));
    if (why) {
      if (answer !== 'cancel') app.toast(closedAsCancelText(questionName(title), unsavedLossText(why)));
      return false;
    }
    if (answer === 'discard') return true;
    if (answer === 'save') return (await saveDocument()) === true;
    return false;
  }

  // true at once when nothing would be lost, else a promise of whether to go ahead (the
  // person's answer; after "Save", whether the save happened). One question at a time.
  function mayDiscardChanges() {
    if (!hasUnsavedChanges(app)) return true;
    if (!pending) pending = askThenSave().finally(() => { pending = null; });
    return pending;
  }

  // The host's close button asks here first: "close" lets the window close now; "asking" keeps
  // it open while the person answers, and the page closes it once they let it go.
  function requestClose() {
    const may = mayDiscardChanges();
    if (may === true) return 'close';
    may.then((yes) => {
      if (!yes) return;
      // The host's handler closes the window; the web view may refuse a script's window.close().
      const host = win.webkit?.messageHandlers?.osselpaintClose;
      if (host) host.postMessage('close');
      else win.close();
    });
    return 'asking';
  }

  return { mayDiscardChanges, requestClose };
}

// The one entry the host looks for on a close request.
export function installCloseRequest(guard, win = window) {
  Object.defineProperty(win, '__osselpaintRequestClose', { value: guard.requestClose, configurable: true });
}
