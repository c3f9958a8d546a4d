// An agent's save over the file the document is tied to: the file then holds the state that was
// exported, so once the host reports the write, that state is the saved one (as after the
// person's own save). The host names where it will write (`save_path`, canonical like the
// document's file) in its export request and reports the write with `file_written`.
import { documentMark, markDocumentClean } from '../app/unsaved.js';

// Handled as it arrives, not queued: the state it marks was taken when the export ran.
export const FILE_WRITTEN = 'file_written';

// Exports whose writes may still be reported; older ones are let go.
const KEPT = 8;

export function createFileMarks(app) {
  const marks = new Map(); // id → { session, path, mark }
  let last = 0;
  return {
    // The document as it is now, when `path` is its own file: the id for `written`, else null.
    take(path) {
      const session = app.documentSession;
      if (typeof path !== 'string' || !session?.file || session.file.path !== path) return null;
      marks.set(++last, { session, path, mark: documentMark(app) });
      if (marks.size > KEPT) marks.delete(marks.keys().next().value);
      return last;
    },
    drop(id) {
      marks.delete(id);
    },
    // The file holds the export `id`: true when that became the saved state. A document replaced
    // or tied to another file since then keeps its own mark.
    written(id) {
      const taken = marks.get(id);
      marks.delete(id);
      if (!taken || app.documentSession !== taken.session || taken.session.file?.path !== taken.path) return false;
      markDocumentClean(app, taken.mark);
      return true;
    },
  };
}

// The export command with the mark of a save over the document's own file (`file_mark`).
export function markingExport(marks, run) {
  return async (args) => {
    const id = marks.take(args.save_path);
    try {
      const value = await run(args);
      return id === null ? value : { ...value, file_mark: id };
    } catch (err) {
      if (id !== null) marks.drop(id);
      throw err;
    }
  };
}
