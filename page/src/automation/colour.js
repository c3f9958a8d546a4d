// Colour arguments: CSS colour text into r, g, b (0..1) and an optional alpha.
import { fail } from './checks.js';

const RGBA_FORM = /^rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*(?:,\s*([\d.]+)\s*)?\)$/;
const HEX_DIGITS = /^(?:[0-9a-f]{6}|[0-9a-f]{8})$/i;
// What a colour text may be, as the tool catalogue words it.
export const COLOUR_FORMS = '#rgb, #rrggbb, #rrggbbaa, rgb()/rgba() or a CSS colour name';
const unknown = (text, name) => fail(`${name} must be ${COLOUR_FORMS} (got ${JSON.stringify(text)})`);

let probe = null;

// A 2D context reads a colour name back in its normal form; black and white as the starting
// fill tell a rejected text (the fill stays as it was) from an accepted one.
function normalForm(text, doc, name) {
  if (!probe) probe = doc.createElement('canvas').getContext('2d');
  if (!probe) fail(`${name} cannot be read as a colour name here (got ${JSON.stringify(text)}) — use #rrggbb`);
  probe.fillStyle = '#000000';
  probe.fillStyle = text;
  const a = probe.fillStyle;
  probe.fillStyle = '#ffffff';
  probe.fillStyle = text;
  if (probe.fillStyle !== a) unknown(text, name);
  return a;
}

// name: the argument the text came in, for the error.
export function parseColour(value, doc = document, name = 'color') {
  if (typeof value !== 'string') fail(`${name} must be a CSS colour string such as "#ff8800"`);
  const text = value.trim();
  let hex = text;
  if (!text.startsWith('#')) {
    const normal = normalForm(text, doc, name);
    const m = RGBA_FORM.exec(normal);
    if (m) {
      const colour = { r: Number(m[1]) / 255, g: Number(m[2]) / 255, b: Number(m[3]) / 255 };
      if (m[4] !== undefined) colour.a = Number(m[4]);
      return colour;
    }
    hex = normal;
  }
  let digits = hex.slice(1);
  if (digits.length === 3 || digits.length === 4) digits = [...digits].map((d) => d + d).join('');
  if (!HEX_DIGITS.test(digits)) unknown(text, name);
  const pair = (i) => parseInt(digits.slice(i, i + 2), 16) / 255;
  const colour = { r: pair(0), g: pair(2), b: pair(4) };
  if (digits.length === 8) colour.a = pair(6);
  return colour;
}

const hex2 = (v) => Math.round(v * 255).toString(16).padStart(2, '0');

export function colourHex(c) {
  return `#${hex2(c.r)}${hex2(c.g)}${hex2(c.b)}`;
}
