import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  documentNeeds, effectNeeds, importNeeds, memoryRefusal, mergeNeeds, pasteNeeds, transformNeeds,
} from '../../../src/app/memory-rules.js';

const MiB = 1 << 20;
const layer8k = 8192 * 8192 * 4;

test('whole-document work needs one new target, what the document grows by, and its undo readbacks only when its inverse cannot undo it', () => {
  const cases = [
    ['rotation of ten 8192² layers: one new target at a time, no readback', { layers: 10, width: 8192, height: 8192, toWidth: 8192, toHeight: 8192 }, layer8k],
    ['rotation of a 300 × 200 layer to 200 × 300', { layers: 4, width: 300, height: 200, toWidth: 200, toHeight: 300 }, 300 * 200 * 4],
    ['flip of a 300 × 200 layer', { layers: 1, width: 300, height: 200 }, 300 * 200 * 4],
    ['resize of two layers 100² → 50 × 40: a new target and the readbacks of the old', { layers: 2, width: 100, height: 100, toWidth: 50, toHeight: 40, snapshot: true }, 50 * 40 * 4 + 2 * 100 * 100 * 4],
    ['canvas size of three 8192² layers to 10 × 10', { layers: 3, width: 8192, height: 8192, toWidth: 10, toHeight: 10, snapshot: true }, 400 + 3 * layer8k],
    ['resize of three 4096² layers to 8192²: the last new target, what the two others grew by, the readbacks',
      { layers: 3, width: 4096, height: 4096, toWidth: 8192, toHeight: 8192, snapshot: true }, layer8k + 2 * (layer8k - layer8k / 4) + 3 * (layer8k / 4)],
  ];
  for (const [name, args, bytes] of cases) assert.equal(transformNeeds(args), bytes, name);
  assert.equal(effectNeeds({ width: 8192, height: 8192, scratch: 0 }), 2 * layer8k, 'its output and its undo readback');
  assert.equal(effectNeeds({ width: 8192, height: 8192, scratch: 1 }), 3 * layer8k, 'and a pass between');
});

test('merge, paste, new document, open and import need what they allocate, less what a new document frees first', () => {
  const px = (w, h) => w * h * 4;
  const cases = [
    ['merge into a layer with its preview target: its undo readback', mergeNeeds({ width: 8192, height: 8192, previewMissing: false }), layer8k],
    ['merge into a layer without one: the target the blend is drawn into too', mergeNeeds({ width: 8192, height: 8192, previewMissing: true }), 2 * layer8k],
    ['paste of 100 × 50 into 300 × 200: the layer, the upload, the undo readback',
      pasteNeeds({ layers: 3, width: 300, height: 200, regionWidth: 100, regionHeight: 50 }), 2 * px(300, 200) + px(100, 50)],
    ['paste of 400 × 50 enlarging 300 × 200 of two layers to 400 × 200: the canvas size of three layers first',
      pasteNeeds({ layers: 2, width: 300, height: 200, toWidth: 400, toHeight: 200, regionWidth: 400, regionHeight: 50 }),
      px(300, 200) + px(400, 50) + px(400, 200) + px(400, 200) + 2 * (px(400, 200) - px(300, 200)) + 3 * px(300, 200)],
    ['new 8192² document beside nothing', documentNeeds({ width: 8192, height: 8192 }), layer8k],
    ['opened 8192² image: its layer, its decoded pixels and their upload', documentNeeds({ width: 8192, height: 8192, opened: true }), 3 * layer8k],
    ['opened 8192² image in place of a 4096² layer', documentNeeds({ width: 8192, height: 8192, opened: true, released: layer8k / 4 }), 3 * layer8k - layer8k / 4],
    ['image of 100 × 50 imported into 300 × 200: the layer, the decoded pixels and their upload',
      importNeeds({ width: 300, height: 200, imageWidth: 100, imageHeight: 50 }), px(300, 200) + 2 * px(100, 50)],
    ['small new document in place of ten 8192² layers: nothing more', documentNeeds({ width: 100, height: 100, released: 10 * layer8k }), 0],
  ];
  for (const [name, bytes, expected] of cases) assert.equal(bytes, expected, name);
});

test('work the free memory cannot hold is refused with what it needs and what is free; unknown free memory refuses nothing', () => {
  const cases = [
    [10 * layer8k, 1.2 * 1024 * MiB, 'Rotating the image needs about 2.5 GiB more memory and this machine has 1.2 GiB free; nothing was changed'],
    [300 * MiB, 12.3 * MiB, 'Rotating the image needs about 300 MiB more memory and this machine has 12 MiB free; nothing was changed'],
    [1.01 * 1024 * MiB, 0, 'Rotating the image needs about 1.1 GiB more memory and this machine has 0 MiB free; nothing was changed'],
    [5, 4, 'Rotating the image needs about 1 MiB more memory and this machine has 0 MiB free; nothing was changed'],
    [layer8k, layer8k, null],
    [layer8k, null, null],
  ];
  for (const [needed, available, sentence] of cases) {
    assert.equal(memoryRefusal('Rotating the image', needed, available), sentence, `${needed} of ${available}`);
  }
});
