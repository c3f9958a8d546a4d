// Base64 of large images, a slice at a time, so that no text of hundreds of megabytes is ever
// made or parsed as one string: the host's record is decoded straight from the response bytes.

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const VALUES = new Int16Array(256).fill(-1);
for (let i = 0; i < 64; i++) VALUES[ALPHABET.charCodeAt(i)] = i;
const PAD = 0x3d; // "="

// Decodes standard padded Base64 held as ASCII bytes in text[start, end).
export function decodeBase64Bytes(text, start = 0, end = text.length) {
  const n = end - start;
  if (n % 4 !== 0) throw new Error('Invalid Base64 length');
  if (n === 0) return new Uint8Array(0);
  let pad = 0;
  if (text[end - 1] === PAD) pad = text[end - 2] === PAD ? 2 : 1;
  const out = new Uint8Array((n / 4) * 3 - pad);
  let o = 0;
  const full = end - (pad ? 4 : 0);
  for (let i = start; i < full; i += 4) {
    const a = VALUES[text[i]], b = VALUES[text[i + 1]], c = VALUES[text[i + 2]], d = VALUES[text[i + 3]];
    if ((a | b | c | d) < 0) throw new Error(`Invalid Base64 character at ${i - start}`);
    const v = (a << 18) | (b << 12) | (c << 6) | d;
    out[o++] = v >> 16;
    out[o++] = (v >> 8) & 255;
    out[o++] = v & 255;
  }
  if (pad) {
    const a = VALUES[text[full]], b = VALUES[text[full + 1]];
    const c = pad === 1 ? VALUES[text[full + 2]] : 0;
    if ((a | b | c) < 0) throw new Error(`Invalid Base64 character at ${full - start}`);
    const v = (a << 18) | (b << 12) | (c << 6);
    out[o++] = v >> 16;
    if (pad === 1) out[o++] = (v >> 8) & 255;
  }
  return out;
}

const DATA_KEY = new TextEncoder().encode(',"data":"');

function indexOfBytes(hay, needle, from = 0) {
  const first = needle[0];
  for (let i = hay.indexOf(first, from); i >= 0 && i + needle.length <= hay.length; i = hay.indexOf(first, i + 1)) {
    let k = 1;
    while (k < needle.length && hay[i + k] === needle[k]) k++;
    if (k === needle.length) return i;
  }
  return -1;
}

// The host's image record {path, name, format[, data]} from its JSON bytes: the fields, and
// `bytes` decoded from `data` when it is present; null for the JSON value null.
export function parseImageRecord(bytes) {
  const at = indexOfBytes(bytes, DATA_KEY);
  const decoder = new TextDecoder();
  if (at < 0) return JSON.parse(decoder.decode(bytes));
  const end = bytes.length - 2;
  if (bytes[end] !== 0x22 || bytes[end + 1] !== 0x7d) throw new Error('The host answered a malformed image record');
  const head = JSON.parse(decoder.decode(bytes.subarray(0, at)) + '}');
  head.bytes = decodeBase64Bytes(bytes, at + DATA_KEY.length, end);
  return head;
}

// The standard Base64 text of bytes (small inputs: tests and short files).
export function encodeBase64(bytes) {
  let out = '';
  let i = 0;
  for (; i + 2 < bytes.length; i += 3) {
    const v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += ALPHABET[v >> 18] + ALPHABET[(v >> 12) & 63] + ALPHABET[(v >> 6) & 63] + ALPHABET[v & 63];
  }
  if (i < bytes.length) {
    const two = i + 1 < bytes.length;
    const v = (bytes[i] << 16) | (two ? bytes[i + 1] << 8 : 0);
    out += ALPHABET[v >> 18] + ALPHABET[(v >> 12) & 63] + (two ? ALPHABET[(v >> 6) & 63] : '=') + '=';
  }
  return out;
}
