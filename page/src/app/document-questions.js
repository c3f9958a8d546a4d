// Questions a person has open about the document (the unsaved-work question, New image, Resize
// image, Canvas size, the file chooser of a save) were asked about the document as it was then. An
// agent may replace or resize it meanwhile: such a question closes as Cancel and says why, and an
// answer given before it could close does nothing.

// Why an open dialog had to close as Cancel while something else changed the document.
export const CLOSED_BECAUSE = Object.freeze({
  replaced: 'the document was replaced',
  // The unsaved-work question: what it asked about is gone, not kept somewhere.
  replacedUnsaved: 'the document was replaced, and its unsaved changes went with it',
  removed: 'the layer it previewed was removed',
  resized: 'the document size changed',
});

// The reason as said for a question about unsaved work.
export const unsavedLossText = (why) => (why === CLOSED_BECAUSE.replaced ? CLOSED_BECAUSE.replacedUnsaved : why);

export const closedAsCancelText = (name, why) => `The ${name} dialog was closed as Cancel: ${why}`;

// The document a question is about: every new document has a session record of its own.
export const documentAbout = (app) => ({
  session: app.documentSession,
  width: app.compositor.width,
  height: app.compositor.height,
});

// Why an answer about `then` no longer fits the document `now`, or null.
export function documentLoss(then, now) {
  if (then.session !== now.session) return CLOSED_BECAUSE.replaced;
  if (then.width !== now.width || then.height !== now.height) return CLOSED_BECAUSE.resized;
  return null;
}

// A dialog is named by its title, the element that labels it.
export const dialogName = (dialog) => dialog.ownerDocument.getElementById(dialog.getAttribute('aria-labelledby'))?.textContent ?? 'open';

// app.documentQuestions: watch(dialog, name) once a dialog about the document is shown; lost(dialog)
// before acting on its answer (null while it still applies, else the reason, the dialog closed as
// Cancel and the person told); forget(dialog) once its answer is being carried out; settle() after
// anything that may have replaced or resized the document. watchHost(name, close) for a question
// the host shows (the native file chooser): settle() calls close() to have it closed as Cancel;
// the handle's `why` is then the reason the person was told, and forget() ends the watch.
export function installDocumentQuestions(app) {
  const open = new Map(); // dialog → { name, about }
  const listening = new WeakSet();
  const hosted = new Set(); // { name, about, close, why }

  function closeAsCancel(dialog, record, why) {
    open.delete(dialog);
    dialog.returnValue = 'cancel';
    dialog.close();
    app.toast(closedAsCancelText(record.name, why));
  }

  const questions = {
    // aboutUnsaved: the question is about unsaved work, which a replaced document takes along.
    watch(dialog, name = dialogName(dialog), { aboutUnsaved = false } = {}) {
      open.set(dialog, { name, about: documentAbout(app), aboutUnsaved });
      if (listening.has(dialog)) return;
      listening.add(dialog);
      // The event comes a task late: a dialog shown again meanwhile keeps its new record.
      dialog.addEventListener('close', () => {
        if (!dialog.open) open.delete(dialog);
      });
    },

    lost(dialog) {
      const record = open.get(dialog);
      if (!record) return null;
      if (!dialog.open) {
        open.delete(dialog);
        return null;
      }
      const loss = documentLoss(record.about, documentAbout(app));
      const why = loss && record.aboutUnsaved ? unsavedLossText(loss) : loss;
      if (why) closeAsCancel(dialog, record, why);
      return why;
    },

    forget(dialog) {
      open.delete(dialog);
    },

    watchHost(name, close) {
      const record = { name, about: documentAbout(app), close, why: null };
      hosted.add(record);
      return {
        get why() {
          return record.why;
        },
        forget: () => hosted.delete(record),
      };
    },

    settle() {
      for (const dialog of [...open.keys()]) questions.lost(dialog);
      for (const record of [...hosted]) {
        const why = documentLoss(record.about, documentAbout(app));
        if (!why) continue;
        hosted.delete(record);
        record.why = why;
        // The host answers the question's own call as cancelled; a close that fails leaves the
        // answer to the person, and that answer is refused all the same.
        Promise.resolve().then(record.close).catch((err) => console.error('closing the file chooser', err));
        app.toast(closedAsCancelText(record.name, why));
      }
    },
  };
  app.documentQuestions = questions;
  return questions;
}
