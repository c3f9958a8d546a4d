// Large byte arrays for layer readbacks, kept for reuse. On this system the first touch of a
// fresh 64 MiB array costs about 100 ms of page faults, more than the readback into it; a kept
// array costs nothing, and a fresh spare made ahead of time is faulted in off the script thread.
// Below this, fresh arrays are cheap and not worth keeping.
export const POOL_MIN_BYTES = 1 << 20;
export const POOL_MAX_BYTES = 256 << 20;
// One spare serves the next readback; each more is as large as a layer.
export const POOL_MAX_SPARES = 1;

export class BytePool {
  // fresh(n): a new array of n bytes. ahead: whether those come faulted in off this thread,
  // which makes a spare worth making before it is needed.
  // defer(fn): runs fn after the running task.
  constructor({ fresh = (n) => new Uint8Array(n), maxBytes = POOL_MAX_BYTES, ahead = false, defer = (fn) => queueMicrotask(fn) } = {}) {
    this.fresh = fresh;
    this.defer = defer;
    this.maxBytes = maxBytes;
    this.ahead = ahead;
    this.spares = [];
  }

  heldBytes() {
    let total = 0;
    for (const s of this.spares) total += s.length;
    return total;
  }

  // A zeroed array is not promised: callers overwrite all n bytes.
  take(n) {
    if (n < POOL_MIN_BYTES) return this.fresh(n);
    const i = this.spares.findIndex((s) => s.length === n);
    if (i < 0) return this.fresh(n);
    const [bytes] = this.spares.splice(i, 1);
    return bytes;
  }

  // bytes: an array nobody reads or writes any more.
  give(bytes) {
    const n = bytes?.length ?? 0;
    if (n < POOL_MIN_BYTES || n > this.maxBytes || this.spares.includes(bytes)) return;
    // Arrays of another size (an older document's) make way first, then the oldest.
    this.spares = this.spares.filter((s) => s.length === n);
    while (this.spares.length > 0 && (this.spares.length >= POOL_MAX_SPARES || this.heldBytes() + n > this.maxBytes)) {
      this.spares.shift();
    }
    this.spares.push(bytes);
  }

  // Keeps one spare of n bytes ready for the next take. Made once the running task is done, by
  // when the history may have handed back an array that serves instead.
  prepare(n) {
    if (!this.ahead || n < POOL_MIN_BYTES || n > this.maxBytes) return;
    this.defer(() => {
      if (!this.spares.some((s) => s.length === n)) this.give(this.fresh(n));
    });
  }
}
