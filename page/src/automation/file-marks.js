// An agent's save over the file the document is tied to: the file then holds the state that was
// exported, so once the host reports the write, that state is the saved one (as after the
// person's own save). A picture of less than the document (a region, one layer, a reduction, the
// checkerboard) leaves no state saved: the file holds neither the person's save nor the document.
// The host names where it will write (`save_path`, canonical like the document's file) in its
// export request and reports the write with `file_written`.
import { documentMark, markDocumentClean, markDocumentUnsaved } from '../app/unsaved.js';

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
      const { width, height } = app.compositor;
      marks.set(++last, { session, path, mark: documentMark(app), width, height });
      if (marks.size > KEPT) marks.delete(marks.keys().next().value);
      return last;
    },
    drop(id) {
      marks.delete(id);
    },
    // What the export made of the document: all of it as it is, or less.
    exported(id, args, value) {
      const taken = marks.get(id);
      if (taken && !wholeDocument(args, value, taken)) taken.mark = null;
    },
    // The file holds the export `id`: true when that moved the saved mark. A document replaced or
    // tied to another file since then keeps its own mark.
    written(id) {
      const taken = marks.get(id);
      marks.delete(id);
      if (!taken || app.documentSession !== taken.session || taken.session.file?.path !== taken.path) return false;
      if (taken.mark) markDocumentClean(app, taken.mark);
      else markDocumentUnsaved(app);
      return true;
    },
  };
}

// Whether an export's picture is the whole document of `size` as a save writes it.
export function wholeDocument(args, value, size) {
  const s = value.source;
  const absent = (v) => v === undefined || v === null;
  return absent(args.layer) && args.background !== 'checker' && s.x === 0 && s.y === 0 &&
    s.width === size.width && s.height === size.height && value.width === s.width && value.height === s.height;
}

// The export command with the mark of a save over the document's own file (`file_mark`).
export function markingExport(marks, run) {
  return async (args) => {
    const id = marks.take(args.save_path);
    try {
      const value = await run(args);
      if (id === null) return value;
      marks.exported(id, args, value);
      return { ...value, file_mark: id };
    } catch (err) {
      if (id !== null) marks.drop(id);
      throw err;
    }
  };
}
