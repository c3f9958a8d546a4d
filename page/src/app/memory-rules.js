// Pure rules of the memory that large whole-document work needs beyond what the page holds
// already, and the refusal when this machine cannot give it. On software GL a layer's target
// lives in this process's memory, as a readback does: each costs width × height × 4 bytes.

const layerBytes = (width, height) => width * height * 4;

// A transform of `layers` layers from width × height to toWidth × toHeight: every new target is
// drawn while the old ones still show, and a step that cannot be undone by its inverse (`snapshot`)
// also reads every layer back for its undo.
export function transformNeeds({ layers, width, height, toWidth = width, toHeight = height, snapshot }) {
  return layers * layerBytes(toWidth, toHeight) + (snapshot ? layers * layerBytes(width, height) : 0);
}

// An effect on one layer: the target it draws into, its undo readback and, for two passes, the
// intermediate target when none is kept.
export function effectNeeds({ width, height, scratch }) {
  return layerBytes(width, height) * (2 + scratch);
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
