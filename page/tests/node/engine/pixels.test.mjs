import { test } from 'node:test';
import assert from 'node:assert/strict';
import { straightFromPremultipliedRows, straightInPlace } from '../../../src/engine/pixels.js';
import { PaperTextureError, paperErrorMessage, startupErrorMessage } from '../../../src/engine/paper-error.js';

test('straight pixels: halves to even, clamped, zero alpha gives zeros', () => {
  const cases = [
    [[1, 0, 0, 2], [128, 0, 0, 2]],
    [[1, 0, 0, 6], [42, 0, 0, 6]],
    [[64, 32, 0, 128], [128, 64, 0, 128]],
    [[200, 7, 0, 100], [255, 18, 0, 100]],
    [[9, 9, 9, 0], [0, 0, 0, 0]],
    [[255, 128, 1, 255], [255, 128, 1, 255]],
    [[3, 2, 1, 3], [255, 170, 85, 3]],
  ];
  for (const [src, want] of cases) {
    assert.deepEqual(Array.from(straightFromPremultipliedRows(Uint8Array.from(src), 1, 1)), want, String(src));
  }
  // Every premultiplied value against exact rational rounding.
  for (let a = 1; a < 256; a++) {
    for (let c = 0; c <= 255; c++) {
      const [r] = straightFromPremultipliedRows(Uint8Array.from([c, 0, 0, a]), 1, 1);
      const num = c * 255;
      const q = Math.floor(num / a);
      const rem = 2 * (num % a);
      const want = Math.min(255, rem > a || (rem === a && q % 2 === 1) ? q + 1 : q);
      if (r !== want) assert.fail(`c ${c} a ${a}: ${r} vs ${want}`);
    }
  }
});

test('straight pixels come out top row first', () => {
  // Two rows of two pixels, bottom row first in the input.
  const src = Uint8Array.from([10, 0, 0, 255, 20, 0, 0, 255, 30, 0, 0, 255, 40, 0, 0, 255]);
  const out = straightFromPremultipliedRows(src, 2, 2);
  assert.ok(out instanceof Uint8ClampedArray);
  assert.deepEqual(Array.from(out).filter((_, i) => i % 4 === 0), [30, 40, 10, 20]);
});

test('the conversion in place gives the bytes of the one into a second array, odd and even heights', () => {
  let s = 5;
  const rnd = () => ((s = (s * 1103515245 + 12345) >>> 0) >>> 8) & 255;
  for (const [w, h] of [[1, 1], [3, 2], [5, 7], [4, 4], [9, 1]]) {
    const src = new Uint8Array(w * h * 4);
    for (let i = 0; i < src.length; i += 4) {
      const a = [0, 1, 128, 255, rnd()][i % 5];
      src.set([rnd() % (a + 1), rnd() % (a + 1), rnd() % (a + 1), a], i);
    }
    const want = Array.from(straightFromPremultipliedRows(src, w, h));
    assert.deepEqual(Array.from(straightInPlace(src.slice(), w, h)), want, `${w} × ${h}`);
  }
});

test('start-up error texts name the paper texture and the cause', () => {
  const e = new PaperTextureError('Native core request failed (0): ');
  assert.equal(e.message, 'The paper texture could not be loaded from the native core: Native core request failed (0): ');
  assert.equal(paperErrorMessage(e), `${e.message}. Ossel Paint cannot start.`);
  assert.equal(paperErrorMessage(new Error('boom')),
    'The paper texture could not be loaded from the native core: boom. Ossel Paint cannot start.');
  assert.equal(paperErrorMessage('x'), 'The paper texture could not be loaded from the native core: x. Ossel Paint cannot start.');
  assert.equal(startupErrorMessage(e), paperErrorMessage(e));
  assert.equal(startupErrorMessage(new Error('Native core request failed (403): Untrusted core origin')),
    'Ossel Paint could not start: Native core request failed (403): Untrusted core origin');
});
