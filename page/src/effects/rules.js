// Texts and choices of the effect dialog, apart from the DOM.
import { CLOSED_BECAUSE, closedAsCancelText as questionClosedText } from '../app/document-questions.js';

export { CLOSED_BECAUSE };

export const SELECTION_SUFFIX = ' (selection)';

// History label: the name as in the menu, ellipsis included.
export function effectLabel(effect, scoped) {
  return scoped ? effect.name + SELECTION_SUFFIX : effect.name;
}

export function dialogTitle(effect, scoped) {
  const name = effect.name.endsWith('…') ? effect.name.slice(0, -1) : effect.name;
  return scoped ? name + SELECTION_SUFFIX : name;
}

export function appliedStatus(scoped) {
  return scoped ? 'Effect applied inside the selection' : 'Effect applied';
}

export function defaultParams(effect) {
  const params = {};
  for (const p of effect.params) params[p.key] = p.value;
  return params;
}

// One letter per caption: its first letter a–z not taken yet (by the buttons or an earlier
// caption); null when every letter of it is taken.
export function captionMnemonics(captions, taken = []) {
  const used = new Set(taken);
  return captions.map((caption) => {
    for (const ch of caption.toLowerCase()) {
      if (ch >= 'a' && ch <= 'z' && !used.has(ch)) {
        used.add(ch);
        return ch;
      }
    }
    return null;
  });
}

// What an open dialog's preview has lost, or null when it can go on: `listed` whether its layer is
// still in the document, `size` and `openSize` the document size now and when it opened (the
// captured selection and the preview belong to that size).
export function previewLoss(listed, size, openSize) {
  if (!listed) return CLOSED_BECAUSE.removed;
  if (size.width !== openSize.width || size.height !== openSize.height) return CLOSED_BECAUSE.resized;
  return null;
}

export function closedAsCancelText(effect, why) {
  return questionClosedText(dialogTitle(effect, false), why);
}
