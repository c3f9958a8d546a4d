// Whether the document changed since it was made, opened or saved. Pixel edits are told by the
// history's state name (undoing back to the saved state makes the document clean again; a state
// the history can no longer bring back never matches); changes to the layer list, which are no
// history entries, by comparing the list with the saved one.

function layerListKey(layers) {
  return layers.map((l) => `${l.id}\u0001${l.name}\u0001${l.visible}\u0001${l.opacity}\u0001${l.blendMode}`).join('\u0002');
}

// History state names are counts from 0: this one names none.
const NO_STATE = -1;

// The document as it is now, to be marked clean later (a save marks what it wrote).
export function documentMark(app) {
  return { state: app.history ? app.history.state() : 0, layers: layerListKey(app.layers) };
}

export function markDocumentClean(app, mark = documentMark(app)) {
  app.history?.markSaved(mark.state);
  app.cleanLayers = mark.layers;
}

// The file no longer holds any state the document can reach (it was overwritten with part of it).
export function markDocumentUnsaved(app) {
  app.history?.markSaved(NO_STATE);
}

export function hasUnsavedChanges(app) {
  return !!app.history && (!app.history.atSaved() || layerListKey(app.layers) !== app.cleanLayers);
}
