// What the painting tools need of the selection: the App's current one (none = whole layer).
export { selectionContains } from '../selection/geometry.js';

export function activeSelection(app) {
  return app.selection ?? null;
}
