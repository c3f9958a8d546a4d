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
