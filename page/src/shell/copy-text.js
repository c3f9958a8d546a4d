// Text to the system clipboard. Resolves true only when a copy was made, so that callers show
// "Copied" for a copy that worked and tell the user when it was refused.
import { el } from './dom.js';

export const COPY_FAILED = 'Copy failed — select the text instead';

// The document's copy command on a hidden field: the old way, for a refused clipboard write.
function copyThroughField(text) {
  const field = el('textarea');
  field.value = text;
  Object.assign(field.style, { position: 'fixed', opacity: '0', left: '0', top: '0' });
  document.body.append(field);
  field.select();
  try {
    return document.execCommand('copy') === true;
  } catch {
    return false;
  } finally {
    field.remove();
  }
}

// fallback: also try the document's copy command when the clipboard interface refuses.
export async function copyText(text, { fallback = false } = {}) {
  const clipboard = navigator.clipboard;
  if (clipboard && typeof clipboard.writeText === 'function') {
    try {
      await clipboard.writeText(text);
      return true;
    } catch {
      // Refused (no permission, no focus): the fallback below, if allowed, gets its turn.
    }
  }
  return fallback ? copyThroughField(text) : false;
}
