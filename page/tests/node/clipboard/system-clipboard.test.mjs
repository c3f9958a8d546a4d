import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SystemClipboard, regionFingerprint, readSystemClipboardImage, CLIPBOARD_UNAVAILABLE } from '../../../src/clipboard/system-clipboard.js';
import { pasteEnlargement, pastePlacement, pasteSizeQuestion } from '../../../src/clipboard/paste-rules.js';

const region = (w, h, fill) => ({ x: 0, y: 0, w, h, mask: null, straight: new Uint8ClampedArray(w * h * 4).fill(fill) });
const A = region(2, 2, 10);
const B = region(2, 2, 20);
const INTERNAL = region(3, 1, 99);

// A clipboard whose system side holds `held` (a region, none, or an Error to throw); blobs are
// the regions themselves, decoded as they are.
function clipboardHolding(state) {
  return new SystemClipboard({
    read: async () => {
      if (state.held instanceof Error) throw state.held;
      return state.held;
    },
    decode: async (blob) => {
      if (blob === 'bad') throw new Error('undecodable');
      return blob;
    },
  });
}

test('the fingerprint is the size and the SHA-256 of the straight bytes', async () => {
  assert.equal(await regionFingerprint(null), '');
  assert.equal(await regionFingerprint(region(1, 1, 0)),
    '1x1:df3f619804a92fdb4057192dc43dd748ea778adc52bc498ce80524c014b81119');
});

test('resolve: which region a paste takes', async () => {
  const cases = [
    // [name, system at copy, copy first?, system at paste, given, want]
    ['internal only, no system image', null, true, null, undefined, INTERNAL],
    ['system only, no copy', null, false, A, undefined, A],
    ['nothing anywhere', null, false, null, undefined, null],
    ['baseline unchanged: the copy wins', A, true, A, undefined, INTERNAL],
    ['changed system image wins', A, true, B, undefined, B],
    ['no image at the copy, one now: the system image', null, true, B, undefined, B],
    ['baseline none (unreadable at the copy): the copy', new Error('denied'), true, B, undefined, INTERNAL],
    ['failing read at the paste: the copy', A, true, new Error('denied'), undefined, INTERNAL],
    ['failing read, no copy: nothing', null, false, new Error('denied'), undefined, null],
    ['a given blob that changed wins', A, true, A, B, B],
    ['an undecodable blob: the copy', A, true, A, 'bad', INTERNAL],
    ['given none: the copy only', A, true, B, null, INTERNAL],
  ];
  for (const [name, atCopy, copy, atPaste, given, want] of cases) {
    const state = { held: atCopy };
    const cb = clipboardHolding(state);
    if (copy) cb.copied();
    state.held = atPaste;
    const internal = copy ? INTERNAL : null;
    assert.equal(await cb.resolve(internal, given), want, name);
  }
});

test('resolve gives none when a copy happens during the read; copied never waits or throws', async () => {
  const waiting = [];
  const cb = new SystemClipboard({ read: () => new Promise((r) => waiting.push(r)), decode: async (b) => b });
  const pending = cb.resolve(INTERNAL, undefined);
  const pendingSystem = cb.resolve(null, undefined);
  const rev = cb.revision;
  const sync = new SystemClipboard({ read: () => { throw new Error('no'); }, decode: async (b) => b });
  assert.equal(sync.copied(), undefined, 'a synchronous failure stays inside');
  assert.equal(await sync.baseline, null);
  cb.copied();
  assert.equal(cb.revision, rev + 1);
  for (const release of waiting) release(A);
  assert.equal(await pending, null);
  assert.equal(await pendingSystem, null, 'not the system image either');
});

test('resolve gives none when a copy lands while the baseline or the digest is pending', async () => {
  // The baseline is still being read when the paste compares fingerprints.
  const reads = [];
  const cb = new SystemClipboard({ read: () => new Promise((r) => reads.push(r)), decode: async (b) => b });
  cb.copied();
  const pending = cb.resolve(INTERNAL, B);
  for (let i = 0; i < 5; i++) await null; // the decode settles; the baseline is awaited
  cb.copied();
  reads[0](A);
  assert.equal(await pending, null, 'a copy while the baseline is pending');

  // The baseline is known; the copy lands while the pasted image's digest is computed.
  const subtle = globalThis.crypto.subtle;
  const digest = subtle.digest;
  const settled = new SystemClipboard({ read: async () => A, decode: async (b) => b });
  settled.copied();
  await settled.baseline;
  subtle.digest = function (...args) {
    subtle.digest = digest; // once: the copy's own baseline is digested as usual
    settled.copied();
    return digest.apply(this, args);
  };
  try {
    assert.equal(await settled.resolve(INTERNAL, B), null, 'a copy while the digest is pending');
  } finally {
    subtle.digest = digest;
  }
});

test('the system image: PNG first within an item, else its first image type; none without one', async () => {
  const item = (types) => ({ types, getType: async (t) => `blob:${t}` });
  const board = (items) => ({ read: async () => items });
  assert.equal(await readSystemClipboardImage(board([item(['text/plain']), item(['image/jpeg', 'image/png'])])), 'blob:image/png');
  assert.equal(await readSystemClipboardImage(board([item(['text/html', 'image/gif', 'image/jpeg'])])), 'blob:image/gif');
  assert.equal(await readSystemClipboardImage(board([item(['text/plain'])])), null);
  await assert.rejects(readSystemClipboardImage({}), new RegExp(CLIPBOARD_UNAVAILABLE));
  await assert.rejects(readSystemClipboardImage(undefined), new RegExp(CLIPBOARD_UNAVAILABLE));
});

test('paste placement centres on the last pointer and keeps the image on the canvas', () => {
  const cases = [
    [{ x: 5, y: 6, w: 100, h: 100 }, null, [5, 6]],
    [{ x: 0, y: 0, w: 100, h: 100 }, { x: 10, y: 700 }, [0, 604]],
    [{ x: 0, y: 0, w: 101, h: 11 }, { x: 500, y: 300 }, [450, 295]], // 449.5 and 294.5 round up
    [{ x: 0, y: 0, w: 2000, h: 10 }, { x: 500, y: 300 }, [0, 295]],
    [{ x: 900, y: 0, w: 200, h: 10 }, null, [824, 0]],
  ];
  for (const [r, pointer, want] of cases) {
    const { x, y } = pastePlacement(r, pointer, 1024, 704);
    assert.deepEqual([x, y], want, JSON.stringify([r, pointer]));
  }
  assert.equal(pasteSizeQuestion(2000, 1500, 1024, 704),
    'The clipboard image is 2000 × 1500 px; this blank canvas is 1024 × 704 px. Enlarge it to 2000 × 1500 px to keep the whole image?');
});

test('the size question offers only sizes a document can have', () => {
  assert.equal(pasteSizeQuestion(9000, 80, 1024, 704, 8192),
    'The clipboard image is 9000 × 80 px; this blank canvas is 1024 × 704 px. ' +
    'Enlarge it to 8192 × 704 px (the largest this program can make) and crop the image to fit?');
  assert.equal(pasteSizeQuestion(8192, 9000, 1024, 704, 8192),
    'The clipboard image is 8192 × 9000 px; this blank canvas is 1024 × 704 px. ' +
    'Enlarge it to 8192 × 8192 px (the largest this program can make) and crop the image to fit?');
  assert.equal(pasteSizeQuestion(8192, 704, 1024, 704, 8192),
    'The clipboard image is 8192 × 704 px; this blank canvas is 1024 × 704 px. Enlarge it to 8192 × 704 px to keep the whole image?');
  assert.equal(pasteSizeQuestion(9000, 80, 8192, 704, 8192), null, 'nothing to enlarge');
  assert.deepEqual(pasteEnlargement(9000, 10000, 100, 200, 4096), { w: 4096, h: 4096 });
});
