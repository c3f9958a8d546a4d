// Recent files: the last eight images opened or imported, with their bytes, in IndexedDB.
export const DB_NAME = 'osselpaint';
export const DB_VERSION = 1;
export const STORE = 'recent-files';
export const MAX_RECENT = 8;

export function openRecentDatabase(indexedDB = globalThis.indexedDB) {
  return new Promise((resolve, reject) => {
    if (!indexedDB) {
      reject(new Error('IndexedDB unavailable'));
      return;
    }
    const request = indexedDB.open(DB_NAME, DB_VERSION);
    request.onupgradeneeded = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains(STORE)) db.createObjectStore(STORE, { keyPath: 'time' });
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

export function transactionDone(tx) {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error || new Error('transaction aborted'));
  });
}

// Records a file value (with nativePath when it came from the host, sourceFolder when an agent
// named where it lies); never fails.
export async function addRecentFile(file, { now = Date.now } = {}) {
  try {
    // The bytes are stored as a copy of their own. A file reopened from this store is backed by
    // the database's file of its record, which the same transaction deletes (the entry moves to
    // the top): stored as it is, the new record could point at a file already gone.
    const blob = new Blob([await file.arrayBuffer()], { type: file.type });
    const db = await openRecentDatabase();
    try {
      const tx = db.transaction(STORE, 'readwrite');
      const done = transactionDone(tx);
      const store = tx.objectStore(STORE);
      const all = store.getAll();
      all.onsuccess = () => {
        const times = [];
        for (const r of all.result) {
          const size = r.blob && typeof r.blob.size === 'number' ? r.blob.size : -1;
          if (r.name === file.name && size === file.size) store.delete(r.time);
          else times.push(r.time);
        }
        times.sort((a, b) => a - b);
        while (times.length >= MAX_RECENT) store.delete(times.shift());
        store.put({
          time: now(), name: file.name, blob, nativePath: file.nativePath || null, folder: file.sourceFolder || null,
        });
      };
      await done;
    } finally {
      db.close();
    }
  } catch {
    // Recording is a convenience: a failure loses nothing the user made.
  }
}

export async function listRecentFiles() {
  try {
    const db = await openRecentDatabase();
    try {
      const tx = db.transaction(STORE, 'readonly');
      const request = tx.objectStore(STORE).getAll();
      const records = await new Promise((resolve, reject) => {
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
      return records.sort((a, b) => b.time - a.time);
    } finally {
      db.close();
    }
  } catch {
    return [];
  }
}

// A stored entry's bytes as a file of their own, read at once, so that an entry that cannot be
// read says so here rather than as a storage error deep in the decoding.
export async function storedRecentFile(entry) {
  let bytes;
  try {
    bytes = await entry.blob.arrayBuffer();
  } catch (err) {
    const why = err && err.message ? err.message : String(err);
    throw new Error(`the stored copy of this recent file can no longer be read (${why}); open the file itself again`);
  }
  const file = new File([bytes], entry.name);
  if (entry.folder) file.sourceFolder = entry.folder;
  return file;
}

export function relativeTime(time, now = Date.now()) {
  const s = Math.max(1, (now - time) / 1000);
  if (s < 60) return 'now';
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  return `${Math.floor(s / 86400)}d ago`;
}
