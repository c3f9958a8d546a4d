// Frees a layer's GPU targets once; later calls (a merged layer that a new document and its
// history entry both let go of) do nothing.
const disposed = new WeakSet();

export function disposeLayer(layer) {
  if (disposed.has(layer)) return false;
  disposed.add(layer);
  layer.dispose();
  return true;
}

export const isLayerDisposed = (layer) => disposed.has(layer);

// A layer is freed only once neither the document nor any history entry holds it: a merged or
// deleted layer stays alive for the entries that can still bring its pixels back.
export function releaseLayer(app, layer) {
  if (app.layers.includes(layer) || app.history?.holds(layer)) return false;
  return disposeLayer(layer);
}
