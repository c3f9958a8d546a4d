// Pure rules of the memory that large whole-document work needs beyond what the page holds
// already, and the refusal when this machine cannot give it. On software GL a layer's target
// lives in this process's memory, as a readback does: each costs width × height × 4 bytes.

const layerBytes = (width, height) => width * height * 4;

// A transform of `layers` layers from width × height to toWidth × toHeight: the layers are replaced
// one at a time, so one new target is made while its old one still stands, and the document grows
// by what the other layers grow (when it grows at all); a step that cannot be undone by its inverse
// (`snapshot`) also reads every layer back for its undo.
export function transformNeeds({ layers, width, height, toWidth = width, toHeight = height, snapshot }) {
  const from = layerBytes(width, height);
  const to = layerBytes(toWidth, toHeight);
  return to + Math.max(0, (layers - 1) * (to - from)) + (snapshot ? layers * from : 0);
}

// An effect on one layer: the target it draws into, its undo readback and, for two passes, the
// intermediate target when none is kept.
export function effectNeeds({ width, height, scratch }) {
  return layerBytes(width, height) * (2 + scratch);
}

// Merging a layer down: the lower layer's undo readback and, when it has no preview target of
// the document's size, the one the blend is drawn into.
export function mergeNeeds({ width, height, previewMissing }) {
  return layerBytes(width, height) * (previewMissing ? 2 : 1);
}

// A paste as a new layer: its target, the upload of the pasted region and, once the canvas is as
// large as it ends up (toWidth × toHeight), the layer's undo readback. A paste that enlarges the
// canvas first changes the canvas size of every layer, the new one among them.
export function pasteNeeds({ layers, width, height, toWidth = width, toHeight = height, regionWidth, regionHeight }) {
  const enlarged = toWidth !== width || toHeight !== height;
  return layerBytes(width, height) + layerBytes(regionWidth, regionHeight) + layerBytes(toWidth, toHeight) +
    (enlarged ? transformNeeds({ layers: layers + 1, width, height, toWidth, toHeight, snapshot: true }) : 0);
}

// A new document in place of the current one, whose layer targets (`released` bytes) go first:
// its one layer and, for an opened image, the image's decoded pixels and their upload.
export function documentNeeds({ width, height, opened = false, released = 0 }) {
  return Math.max(0, layerBytes(width, height) * (opened ? 3 : 1) - released);
}

// An image imported as a new layer of a width × height document: the layer's target, the image's
// decoded pixels (imageWidth × imageHeight) and their upload.
export function importNeeds({ width, height, imageWidth, imageHeight }) {
  return layerBytes(width, height) + 2 * layerBytes(imageWidth, imageHeight);
}

// What is needed is rounded up and what is free down, so the figures never make the work look as
// if it fitted.
function amount(bytes, round) {
  const GiB = 1024 ** 3;
  if (bytes >= GiB) return `${(round((bytes / GiB) * 10) / 10).toFixed(1)} GiB`;
  return `${round(bytes / (1 << 20))} MiB`;
}

// Null when `needed` bytes fit into `available` (null: not known, which refuses nothing), else the
// sentence that says so; `what` names the work ("Rotating the image").
export function memoryRefusal(what, needed, available) {
  if (available === null || available === undefined || needed <= available) return null;
  return `${what} needs about ${amount(needed, Math.ceil)} more memory and this machine has ${amount(Math.max(0, available), Math.floor)} free; nothing was changed`;
}
