import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  clampZoom, fitZoom, layoutStage, overlayRect, bitmapSide, zoomText, posText, docText, colorHex, colorRgbText,
} from '../../../src/app/view-math.js';
import { canvasOffset, documentSizeError, UV_MATRICES } from '../../../src/app/transform-math.js';

test('zoom limits and readout', () => {
  assert.equal(clampZoom(100), 16);
  assert.equal(zoomText(clampZoom(100)), '1600%');
  assert.equal(clampZoom(0.01), 0.05);
  assert.equal(zoomText(clampZoom(0.01)), '5%');
  assert.equal(zoomText(0.3333), '33%');
});

test('fit: 100 % cap, 40 px margins, minimum on a tiny stage', () => {
  assert.equal(fitZoom(2000, 2000, 100, 100), 1);
  assert.equal(fitZoom(1104, 2000, 2048, 1024), 0.5);
  assert.equal(fitZoom(70, 900, 1024, 704), 0.05);
});

const stage = { left: 100, top: 50, width: 800, height: 600 };
const base = { docW: 1000, docH: 500, borderLeft: 0, borderTop: 0, clientW: 800, clientH: 600, stage };

test('layout without anchor centres the document, with at least 40 px around a large one', () => {
  const small = layoutStage({ ...base, zoom: 0.5, canvas: { left: 0, top: 0, width: 0, height: 0 } }, null);
  assert.deepEqual([small.dw, small.dh, small.left, small.top], [500, 250, 150, 175]);
  assert.deepEqual([small.scrollLeft, small.scrollTop], [0, 0]);
  assert.deepEqual([small.contentW, small.contentH], [800, 600]);
  const big = layoutStage({ ...base, zoom: 2, canvas: { left: 0, top: 0, width: 0, height: 0 } }, null);
  assert.deepEqual([big.dw, big.dh], [2000, 1000]);
  assert.deepEqual([big.left, big.top], [40, 40]);
  assert.deepEqual([big.contentW, big.contentH], [2080, 1080]);
  assert.deepEqual([big.scrollLeft, big.scrollTop], [640, 240]);
});

test('anchored zoom keeps the document point under the anchor', () => {
  // Canvas on screen at (140, 90), 1000 × 500 at zoom 1; anchor over document point (250, 100).
  const canvas = { left: 140, top: 90, width: 1000, height: 500 };
  const anchor = { clientX: 390, clientY: 190 };
  const out = layoutStage({ ...base, zoom: 2, canvas }, anchor);
  // The canvas's new on-screen left = stage left + left - scrollLeft.
  const newLeft = stage.left + out.left - out.scrollLeft;
  const newTop = stage.top + out.top - out.scrollTop;
  assert.equal(newLeft + 250 * 2, anchor.clientX);
  assert.equal(newTop + 100 * 2, anchor.clientY);
  // An anchor over an empty canvas rectangle is ignored (centred instead).
  const none = layoutStage({ ...base, zoom: 2, canvas: { left: 0, top: 0, width: 0, height: 0 } }, anchor);
  assert.equal(none.scrollLeft, 640);
});

test('overlay covers only the visible part of the canvas', () => {
  assert.deepEqual(overlayRect({ left: 140, top: 90, width: 500, height: 250 }, 100, 50, 800, 600),
    { left: 0, top: 0, width: 500, height: 250 });
  assert.deepEqual(overlayRect({ left: -500, top: -100, width: 4000, height: 2000 }, 100, 50, 800, 600),
    { left: 600, top: 150, width: 800, height: 600 });
  assert.deepEqual(overlayRect({ left: 2000, top: 90, width: 500, height: 250 }, 100, 50, 800, 600).width, 0);
  assert.equal(bitmapSide(0, 2), 1);
  assert.equal(bitmapSide(100.4, 1.5), 151);
});

test('readouts', () => {
  assert.equal(posText({ x: 10.9, y: -0.2 }), 'x 10  y -1');
  assert.equal(docText(1024, 704), '1024 × 704 px · RGBA8');
  assert.equal(colorHex({ r: 0.227, g: 0.627, b: 1 }), '#3aa0ff');
  assert.equal(colorRgbText({ r: 0.227, g: 0.627, b: 1 }), '58, 160, 255');
});

test('canvas offsets round halves up', () => {
  assert.deepEqual(canvasOffset(100, 100, 201, 100, 0.5, 0.5), { x: 51, y: 0 });
  assert.deepEqual(canvasOffset(201, 100, 100, 100, 0.5, 0.5), { x: -50, y: 0 });
  assert.deepEqual(canvasOffset(100, 100, 300, 50, 1, 1), { x: 200, y: -50 });
});

test('document sizes outside 1..8192 or above the GPU limit are refused with a sentence', () => {
  for (const [w, h] of [[1, 1], [8192, 8192], [300, 200]]) assert.equal(documentSizeError(w, h), null);
  for (const [w, h] of [[0, 10], [10, 8193], [-1, 5], [1.5, 4], [NaN, 4]]) {
    assert.match(documentSizeError(w, h), /from 1 to 8192 per side/);
  }
  assert.match(documentSizeError(5000, 100, 4096), /larger than this GPU allows \(4096/);
});

test('uv matrices map pixel centres as the permutations say', () => {
  const W = 5;
  const H = 3;
  const apply = (m, u, v) => [m[0] * u + m[1] * v + m[2], m[3] * u + m[4] * v + m[5]];
  // For each output pixel of the result, find which source pixel it samples.
  const sourceOf = (kind, ox, oy, outW, outH) => {
    const u = (ox + 0.5) / outW;
    const v = (outH - 1 - oy + 0.5) / outH; // v counts up from the bottom row
    const [su, sv] = apply(UV_MATRICES[kind], u, v);
    return [Math.round(su * W - 0.5) + 0, Math.round(H - 1 - (sv * H - 0.5)) + 0];
  };
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) {
      assert.deepEqual(sourceOf('flipH', W - 1 - x, y, W, H), [x, y]);
      assert.deepEqual(sourceOf('flipV', x, H - 1 - y, W, H), [x, y]);
      assert.deepEqual(sourceOf('rotCW', H - 1 - y, x, H, W), [x, y]);
      assert.deepEqual(sourceOf('rotCCW', y, W - 1 - x, H, W), [x, y]);
    }
  }
});
