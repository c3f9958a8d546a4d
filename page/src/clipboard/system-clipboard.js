// The system clipboard's image and the choice between it and the in-app copy. The program only
// reads the system clipboard: at a copy, to remember what it held, and at a paste.

const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

// "${w}x${h}:" and the SHA-256 of the straight bytes; the empty text for none.
export async function regionFingerprint(region) {
  if (!region) return '';
  const digest = await globalThis.crypto.subtle.digest('SHA-256', region.straight);
  return `${region.w}x${region.h}:${hex(new Uint8Array(digest))}`;
}

export const CLIPBOARD_UNAVAILABLE = 'Clipboard reading unavailable';

// The first image of the clipboard (PNG preferred within an item) as a blob, or none.
export async function readSystemClipboardImage(clipboard = globalThis.navigator?.clipboard) {
  if (!clipboard || typeof clipboard.read !== 'function') throw new Error(CLIPBOARD_UNAVAILABLE);
  const items = await clipboard.read();
  for (const item of items) {
    const type = item.types.includes('image/png') ? 'image/png' : item.types.find((t) => t.startsWith('image/'));
    if (type) return item.getType(type);
  }
  return null;
}

// Straight RGBA8 of an image blob at its natural size, top row first.
export async function decodeClipboardImage(blob) {
  const url = URL.createObjectURL(blob);
  try {
    const img = new Image();
    img.src = url;
    await img.decode();
    const w = img.naturalWidth;
    const h = img.naturalHeight;
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    ctx.drawImage(img, 0, 0);
    return { x: 0, y: 0, w, h, mask: null, straight: ctx.getImageData(0, 0, w, h).data };
  } finally {
    URL.revokeObjectURL(url);
  }
}

export class SystemClipboard {
  constructor({ read = readSystemClipboardImage, decode = decodeClipboardImage } = {}) {
    this.read = read;
    this.decode = decode;
    this.baseline = null;
    this.revision = 0;
  }

  async readClip() {
    const blob = await this.read();
    return blob ? this.decode(blob) : null;
  }

  // An in-app copy: the baseline becomes the pending fingerprint of what the system clipboard
  // holds now (none when it cannot be read). Never waits, never throws.
  copied() {
    this.revision++;
    this.baseline = (async () => regionFingerprint(await this.readClip()))().catch(() => null);
  }

  // given: undefined = read the system clipboard, a blob = that image, null = the in-app copy only.
  async resolve(internal, given) {
    const rev = this.revision;
    const base = this.baseline;
    const stale = () => this.revision !== rev;
    try {
      let s = null;
      if (given === undefined) s = await this.readClip();
      else if (given !== null) s = await this.decode(given);
      if (stale()) return null;
      if (!s) return internal ?? null;
      if (!internal) return s;
      const [b, f] = await Promise.all([base, regionFingerprint(s)]);
      if (stale()) return null;
      return b === null || b === undefined || b === f ? internal : s;
    } catch {
      return stale() ? null : internal ?? null;
    }
  }
}
