// The key text of press_key: one character or a key name, optionally after modifiers written
// as "ctrl+", "shift+" and "alt+" ("ctrl+z", "Ctrl+Shift+Z"). Names are matched without regard
// to case and given to the page as the browser names them.
import { fail } from './checks.js';

const NAMED_KEYS = Object.freeze([
  'Enter', 'Escape', 'Space', 'Tab', 'Backspace', 'Delete', 'Home', 'End', 'PageUp', 'PageDown',
  'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight',
]);
const ALIASES = Object.freeze({ esc: 'Escape', return: 'Enter', del: 'Delete', up: 'ArrowUp', down: 'ArrowDown', left: 'ArrowLeft', right: 'ArrowRight' });
const MODIFIERS = Object.freeze({ ctrl: 'ctrl', control: 'ctrl', shift: 'shift', alt: 'alt' });

export const KEY_FORMS =
  `key must be one character (such as "b", "]" or "+") or one of ${NAMED_KEYS.join(', ')}, ` +
  'optionally after ctrl+, shift+ or alt+ (such as "ctrl+z"), or give ctrl, shift or alt as flags';

function keyName(text) {
  if ([...text].length === 1) return text;
  const lower = text.toLowerCase();
  const named = NAMED_KEYS.find((n) => n.toLowerCase() === lower) ?? ALIASES[lower];
  if (!named) return null;
  return named === 'Space' ? ' ' : named;
}

// { key, ctrl, shift, alt } with the modifiers written in the text; null when the text is no key.
export function parseKeyText(text) {
  if (typeof text !== 'string' || text === '') return null;
  const whole = keyName(text);
  if (whole !== null) return { key: whole, ctrl: false, shift: false, alt: false };
  // The last "+" that is not the text's final character ends the modifiers: "ctrl++" is Ctrl and "+".
  const cut = text.slice(0, -1).lastIndexOf('+');
  if (cut <= 0) return null;
  const out = { key: keyName(text.slice(cut + 1)), ctrl: false, shift: false, alt: false };
  if (out.key === null) return null;
  for (const part of text.slice(0, cut).split('+')) {
    const modifier = MODIFIERS[part.trim().toLowerCase()];
    if (!modifier) return null;
    out[modifier] = true;
  }
  return out;
}

export function checkKey(text) {
  if (typeof text !== 'string' || text === '') fail('key is required: one character or a key name, such as "Enter", "Escape", "b" or "]"');
  return parseKeyText(text) ?? fail(`${KEY_FORMS} (got "${text}")`);
}
