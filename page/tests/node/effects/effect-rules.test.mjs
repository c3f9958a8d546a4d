import { test } from 'node:test';
import assert from 'node:assert/strict';
import { effectCatalogue } from '../../../src/effects/catalogue.js';
import { CLOSED_BECAUSE, captionMnemonics, dialogTitle, effectLabel, previewLoss } from '../../../src/effects/rules.js';
import { documentLoss } from '../../../src/app/document-questions.js';

test('each parameter caption takes its first free letter after Apply and Cancel', () => {
  const letters = effectCatalogue.map((e) => [e.id, captionMnemonics(e.params.map((p) => p.label), ['a', 'c'])]);
  assert.deepEqual(letters, [
    ['brightness-contrast', ['b', 'o']],
    ['hue-saturation', ['h', 's', 'l']],
    ['gaussian-blur', ['r']],
    ['pixelate', ['e']],
    ['invert', []],
    ['grayscale', []],
    ['sepia', []],
  ]);
  // Digits and signs are skipped; a caption with no free letter gets none.
  assert.deepEqual(captionMnemonics(['2x', 'Axe', 'ax', 'ea'], ['a']), ['x', 'e', null, null]);
});

test('titles drop the trailing ellipsis; labels keep the name whole; a selection adds its suffix', () => {
  const rows = effectCatalogue.map((e) => [dialogTitle(e, false), dialogTitle(e, true), effectLabel(e, false), effectLabel(e, true)]);
  assert.deepEqual(rows[2], ['Gaussian Blur', 'Gaussian Blur (selection)', 'Gaussian Blur…', 'Gaussian Blur… (selection)']);
  assert.deepEqual(rows[4], ['Invert colours', 'Invert colours (selection)', 'Invert colours', 'Invert colours (selection)']);
  // The ellipsis is the single character, exactly where a dialog follows.
  for (const e of effectCatalogue) assert.equal(e.name.endsWith('…'), e.params.length > 0, e.name);
  assert.ok(effectCatalogue.every((e) => !e.name.includes('...')));
});

test('a preview or a question is lost when its layer goes or either side of the document changes', () => {
  const session = { file: null, name: 'image.png' };
  const then = { session, width: 200, height: 120 };
  const cases = [
    ['the same document', then, null],
    ['the width alone', { session, width: 150, height: 120 }, CLOSED_BECAUSE.resized],
    ['the height alone', { session, width: 200, height: 90 }, CLOSED_BECAUSE.resized],
    ['both sides', { session, width: 120, height: 200 }, CLOSED_BECAUSE.resized],
    ['a new document of the same size', { session: { ...session }, width: 200, height: 120 }, CLOSED_BECAUSE.replaced],
  ];
  for (const [what, now, why] of cases) {
    assert.equal(documentLoss(then, now), why, `question: ${what}`);
    if (now.session === session) assert.equal(previewLoss(true, now, then), why, `preview: ${what}`);
  }
  assert.equal(previewLoss(false, then, then), CLOSED_BECAUSE.removed);
});
