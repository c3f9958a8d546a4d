// Undo and redo stacks of layer snapshots, document snapshots and operations.
// Entries record the state BEFORE an edit; undo swaps that state back in and keeps
// a snapshot of what it replaced so redo can bring it back.
// Needs from the compositor: width, height, readPixels, writePixels, makeTarget, resize,
// dropWorkTargets. A document entry is restored one layer at a time (the layer's state read for the
// way back, its snapshot written and let go), so a restore holds about one layer beyond the
// document and the entry's snapshots.
// A document entry may carry `reshape` = { undo(layer), redo(layer) }: how its step moves one layer
// each way. Its restore applies that to listed layers it holds no snapshot of (layers added after
// the step, or after its undo), so every layer keeps the document's size and its pixels their place.
// A document entry with `sizes` = { before, after } ({ width, height } each) and no snapshot is a
// step that its own inverse undoes exactly (a flip, a rotation): undo and redo apply `reshape` to
// every listed layer and hold no pixels, so a large document's step costs no copy of it.

export const HISTORY_MAX_ENTRIES = 24;
export const HISTORY_MAX_BYTES = 256 * 1024 * 1024;

function entryBytes(entry) {
  let bytes = entry.op ? Number(entry.op.bytes) || 0 : 0;
  const snap = entry.before || entry.after;
  if (snap) bytes += snap.pixels.length;
  const doc = entry.beforeDoc || entry.afterDoc;
  if (doc) for (const s of doc.layers) bytes += s.pixels.length;
  return bytes;
}

function refersTo(entry, layer) {
  const snap = entry.before || entry.after;
  if (snap) return snap.layer === layer;
  const doc = entry.beforeDoc || entry.afterDoc;
  if (doc) return doc.layers.some((s) => s.layer === layer);
  return !!(entry.op && Array.isArray(entry.op.layers) && entry.op.layers.includes(layer));
}

function layersOf(entry) {
  const layers = snapshotsOf(entry).map((s) => s.layer);
  if (entry.op && Array.isArray(entry.op.layers)) layers.push(...entry.op.layers);
  return layers;
}

function snapshotsOf(entry) {
  const snap = entry.before || entry.after;
  if (snap) return [snap];
  const doc = entry.beforeDoc || entry.afterDoc;
  return doc ? doc.layers : [];
}

// Which snapshot each direction restores, and under which key the replaced state is kept.
const UNDO = { run: 'undo', doc: 'beforeDoc', layer: 'before', otherDoc: 'afterDoc', otherLayer: 'after' };
const REDO = { run: 'redo', doc: 'afterDoc', layer: 'after', otherDoc: 'beforeDoc', otherLayer: 'before' };

export class History {
  constructor(compositor) {
    this.compositor = compositor;
    this.undoStack = [];
    this.redoStack = [];
    this.onChange = null;
    this.onDocumentRestore = null;
    // Called with a layer once no entry holds it any more (the owner frees it unless it is listed).
    this.onRelease = null;
    // The document's layer list as it is now (the owner's); document restores reshape those of
    // them their snapshot does not hold.
    this.listedLayers = () => [];
    // States are named by the id of the last entry in effect: the top undo entry, or `floor` (the
    // last one the limits dropped from under the stack) when the stack is empty. Ids are never
    // reused and travel with their entry between the stacks, so a saved name matches again only
    // in that very state; once no stack can bring it back, it matches nothing.
    this.lastId = 0;
    this.floor = 0;
    this.savedState = 0;
  }

  state() {
    const top = this.undoStack[this.undoStack.length - 1];
    return top ? top.id : this.floor;
  }

  markSaved(state = this.state()) {
    this.savedState = state;
  }

  atSaved() {
    return this.state() === this.savedState;
  }

  // --- snapshots -------------------------------------------------------

  snapshotLayer(layer) {
    const t = layer.target;
    return { layer, width: t.width, height: t.height, pixels: this.compositor.readPixels(t) };
  }

  snapshotDocument(layers) {
    return {
      width: this.compositor.width,
      height: this.compositor.height,
      layers: layers.map((l) => this.snapshotLayer(l)),
    };
  }

  // A layer snapshot fits only a target of the size it was taken at.
  static fits(snap) {
    const t = snap.layer.target;
    return !!t && t.width === snap.width && t.height === snap.height;
  }

  // A layer given its snapshot's size (a fresh target, the old one freed once it is written) and
  // pixels; its preview goes.
  _restoreLayer(snap) {
    const c = this.compositor;
    const layer = snap.layer;
    layer.dropPreviewTarget();
    layer.cancelPreview();
    if (layer.target && layer.target.width === snap.width && layer.target.height === snap.height) {
      c.writePixels(layer.target, snap.pixels);
      return;
    }
    const t = c.makeTarget(snap.width, snap.height);
    try {
      c.writePixels(t, snap.pixels);
    } catch (err) {
      t.dispose();
      throw err;
    }
    layer.replaceTarget(t);
  }

  // The document brought to `doc`, one layer at a time, and the snapshot of what it replaced
  // returned. Listed layers the snapshot does not hold (`others`) go through `reshape`; without
  // one, those of another size are cleared to the document's size rather than left unfit for
  // every later edit. Each of doc's snapshots goes back to the pool once written (the entry is
  // left without its pixels); when a layer fails, the layers already restored are read back into
  // the entry and given their state again, so the document and the entry are as they were.
  _restoreDocument(doc, reshape) {
    const c = this.compositor;
    const heldSet = new Set(doc.layers.map((s) => s.layer));
    const others = this.listedLayers().filter((l) => !heldSet.has(l));
    const other = { width: c.width, height: c.height, layers: [] };
    const used = [];
    // The document takes its size first: the reshapes draw at it.
    c.dropWorkTargets();
    if (c.width !== doc.width || c.height !== doc.height) c.resize(doc.width, doc.height);
    try {
      for (const snap of doc.layers) {
        other.layers.push(this.snapshotLayer(snap.layer));
        this._restoreLayer(snap);
        used.push(snap);
        this.recycle([snap]);
        snap.pixels = null;
      }
      for (const layer of others) {
        other.layers.push(this.snapshotLayer(layer));
        if (reshape) reshape(layer);
        else if (layer.target.width !== doc.width || layer.target.height !== doc.height) {
          layer.replaceTarget(c.makeTarget(doc.width, doc.height));
        }
      }
    } catch (err) {
      for (const snap of used) snap.pixels = c.readPixels(snap.layer.target);
      for (const back of other.layers.reverse()) this._restoreLayer(back);
      this.recycle(other.layers);
      if (c.width !== other.width || c.height !== other.height) c.resize(other.width, other.height);
      throw err;
    }
    if (this.onDocumentRestore) this.onDocumentRestore();
    return other;
  }

  // --- pushing ---------------------------------------------------------

  // pixels: the layer target's current bytes when the caller has just read them (saves a readback).
  push(layer, label = 'Edit', pixels = null) {
    const t = layer.target;
    const before = pixels ? { layer, width: t.width, height: t.height, pixels } : this.snapshotLayer(layer);
    this._pushEntry({ label, before });
  }

  // reshape: { undo(layer), redo(layer) }, see the top of this file. beforeDoc: the layers'
  // snapshots as snapshotDocument gives them, when the caller has just taken them.
  pushDocument(layers, label = 'Document change', reshape = null, beforeDoc = null) {
    this._pushEntry({ label, beforeDoc: beforeDoc ?? this.snapshotDocument(layers), reshape });
  }

  // A step undone by its inverse (see the top of this file); the caller has already performed it.
  pushInverse(label, reshape, sizes) {
    this._pushEntry({ label, reshape, sizes });
  }

  pushOp(label, op) {
    this._pushEntry({ label, op });
  }

  _pushEntry(entry) {
    entry.id = ++this.lastId;
    this.undoStack.push(entry);
    const dropped = this.redoStack;
    this.redoStack = [];
    this._drop(dropped);
    this._applyLimits(entry);
    this._changed();
  }

  totalBytes() {
    let total = 0;
    for (const e of this.undoStack) total += entryBytes(e);
    for (const e of this.redoStack) total += entryBytes(e);
    return total;
  }

  // Drops the oldest undo entries, then the redo entries furthest from replay,
  // until both limits hold. `keep` (the entry just pushed or moved) always stays.
  _applyLimits(keep) {
    let total = this.totalBytes();
    while (this.undoStack.length > 0 && this.undoStack[0] !== keep &&
           (this.undoStack.length > HISTORY_MAX_ENTRIES || total > HISTORY_MAX_BYTES)) {
      const e = this.undoStack.shift();
      this.floor = e.id;
      total -= entryBytes(e);
      this._drop([e]);
    }
    while (total > HISTORY_MAX_BYTES && this.redoStack.length > 0 && this.redoStack[0] !== keep) {
      const e = this.redoStack.shift();
      total -= entryBytes(e);
      this._drop([e]);
    }
  }

  // Whether an entry of either stack still needs the layer.
  holds(layer) {
    return this.undoStack.some((e) => refersTo(e, layer)) || this.redoStack.some((e) => refersTo(e, layer));
  }

  // Entries leave the history for good (they are already off both stacks): their ops are disposed,
  // their pixel arrays go back to the compositor's pool for the next snapshots, and each layer
  // that no remaining entry holds is released to its owner, once.
  _drop(entries) {
    const layers = new Set();
    for (const entry of entries) {
      if (entry.op && typeof entry.op.dispose === 'function') entry.op.dispose();
      this.recycle(snapshotsOf(entry));
      for (const layer of layersOf(entry)) layers.add(layer);
    }
    if (this.onRelease) for (const layer of layers) if (!this.holds(layer)) this.onRelease(layer);
  }

  // Snapshots nobody holds any more: their arrays serve the next readbacks.
  recycle(snapshots) {
    const pool = this.compositor.bytes;
    if (pool) for (const snap of snapshots) pool.give(snap.pixels);
  }

  _changed() {
    if (this.onChange) this.onChange();
  }

  // --- undo / redo -----------------------------------------------------

  undo() {
    return this._step(this.undoStack, this.redoStack, UNDO);
  }

  redo() {
    return this._step(this.redoStack, this.undoStack, REDO);
  }

  // Moves the top entry of `from` onto `to`, restoring the side it holds and keeping the other.
  // The entry leaves `from` only once its restore has run: a step that fails (a snapshot that no
  // longer fits, a lost GPU context, any other exception) leaves both stacks as they were.
  _step(from, to, side) {
    const entry = from[from.length - 1];
    if (!entry) return false;
    let moved;
    if (entry.op) {
      entry.op[side.run]();
      moved = entry;
    } else if (entry.sizes) {
      const back = side === UNDO ? REDO : UNDO;
      this._reshapeDocument(entry.sizes[side === UNDO ? 'before' : 'after'], entry.reshape[side.run], entry.reshape[back.run]);
      moved = entry;
    } else if (entry[side.doc]) {
      const other = this._restoreDocument(entry[side.doc], entry.reshape ? entry.reshape[side.run] : null);
      moved = { id: entry.id, label: entry.label, [side.otherDoc]: other, reshape: entry.reshape };
    } else {
      const snap = entry[side.layer];
      if (!History.fits(snap)) return false;
      const other = this.snapshotLayer(snap.layer);
      this._restoring([other], () => this.compositor.writePixels(snap.layer.target, snap.pixels));
      this.recycle([snap]);
      moved = { id: entry.id, label: entry.label, [side.otherLayer]: other };
    }
    from.pop();
    to.push(moved);
    this._applyLimits(moved);
    this._changed();
    return true;
  }

  // Every listed layer through one direction of an inverse entry, one layer at a time. When one
  // throws, the layers already moved go back the other way, so the document is not left half
  // turned (a retry would turn those twice).
  _reshapeDocument(size, reshape, back) {
    const c = this.compositor;
    const moved = [];
    try {
      for (const layer of this.listedLayers()) {
        reshape(layer);
        moved.push(layer);
      }
    } catch (err) {
      for (const layer of moved.reverse()) back(layer);
      throw err;
    }
    if (c.width !== size.width || c.height !== size.height) c.resize(size.width, size.height);
    if (this.onDocumentRestore) this.onDocumentRestore();
  }

  // Runs a restore; when it throws, the snapshots just taken for the way back go back to the pool.
  _restoring(taken, restore) {
    try {
      restore();
    } catch (err) {
      this.recycle(taken);
      throw err;
    }
  }

  // False when an entry on the way could not be restored (the jump stops there).
  jumpTo(index) {
    while (this.undoStack.length - 1 > index) if (!this.undo()) return false;
    while (this.undoStack.length - 1 < index && this.redoStack.length > 0) if (!this.redo()) return false;
    return true;
  }

  timeline() {
    const entries = this.undoStack.map((e) => e.label);
    for (let i = this.redoStack.length - 1; i >= 0; i--) entries.push(this.redoStack[i].label);
    return { entries, cursor: this.undoStack.length - 1 };
  }

  canUndo() {
    return this.undoStack.length > 0;
  }

  canRedo() {
    return this.redoStack.length > 0;
  }

  // A deleted layer: the entries about it alone go. Document entries stay and keep the layer for
  // their restores, so undo and redo of the other layers stay exact. A redo entry that goes takes
  // with it those recorded on top of it (they would replay over a state that can no longer come).
  forgetLayer(layer) {
    const about = (e) => refersTo(e, layer) && !e.beforeDoc && !e.afterDoc;
    const gone = this.undoStack.filter(about);
    this.undoStack = this.undoStack.filter((e) => !about(e));
    const cut = this.redoStack.findLastIndex(about);
    if (cut >= 0) gone.push(...this.redoStack.splice(0, cut + 1));
    this._drop(gone);
    this._changed();
  }

  clear() {
    const gone = [...this.undoStack, ...this.redoStack];
    this.undoStack = [];
    this.redoStack = [];
    this._drop(gone);
    // A fresh name for the empty document: no earlier mark can match it.
    this.floor = ++this.lastId;
    this.savedState = this.floor;
    this._changed();
  }
}
