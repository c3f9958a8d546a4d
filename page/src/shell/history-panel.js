// The history panel: the undo timeline with the current and the redoable steps,
// jump by click, and the Undo and Redo buttons (mirrored in the menu bar).
import { byId, el } from './dom.js';
import { busyWhen, BUSY_TEXT, isBusyWork } from '../app/busy.js';

// Row classes for timeline positions -1 ("New document") .. entries.length - 1.
export function timelineRows({ entries, cursor }) {
  const rows = [{ position: -1, label: 'New document' }, ...entries.map((label, i) => ({ position: i, label }))];
  return rows.map((row) => ({
    ...row,
    className: row.position === cursor ? 'current' : row.position > cursor ? 'future' : '',
  }));
}

export class HistoryPanel {
  constructor(app) {
    this.app = app;
    this.list = byId('history-list');
    this.undoButton = byId('history-undo');
    this.redoButton = byId('history-redo');
    this.undoButton.addEventListener('click', () => {
      if (app.history.undo()) app.requestRender();
    });
    this.redoButton.addEventListener('click', () => {
      if (app.history.redo()) app.requestRender();
    });
    app.history.onChange = () => this.render();
    this.render();
  }

  render() {
    const { history } = this.app;
    let current = null;
    const rows = timelineRows(history.timeline()).map(({ position, label, className }) => {
      const item = el('li', { class: className || undefined }, label);
      if (className === 'current') current = item;
      item.addEventListener('click', () => {
        const { width, height } = this.app.compositor;
        busyWhen(isBusyWork(width, height) && position !== history.timeline().cursor, BUSY_TEXT.history, () => {
          history.jumpTo(position);
          this.app.requestRender();
        });
      });
      return item;
    });
    this.list.replaceChildren(...rows);
    // The list snaps to whole rows (stylesheet), so this never leaves half a row at the top.
    if (current) current.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    const noUndo = !history.canUndo();
    const noRedo = !history.canRedo();
    this.undoButton.disabled = noUndo;
    this.redoButton.disabled = noRedo;
    const menuUndo = byId('menubar-undo');
    const menuRedo = byId('menubar-redo');
    if (menuUndo) menuUndo.disabled = noUndo;
    if (menuRedo) menuRedo.disabled = noRedo;
  }
}
