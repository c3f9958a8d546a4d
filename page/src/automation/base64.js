// Standard Base64 with padding. The bytes go through in slices, so that a large export never
// builds one huge intermediate text.
const SLICE = 32768;

export function bytesToBase64(bytes) {
  const parts = [];
  for (let i = 0; i < bytes.length; i += SLICE) {
    parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + SLICE)));
  }
  return btoa(parts.join(''));
}

// An invalid text fails with the engine's own decoding error.
export function base64ToBytes(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// Why a text is not Base64, in words (the engine's own error names no place): the first
// character outside the alphabet, padding before the end, or a length no bytes can have.
// atob skips ASCII white space and accepts missing padding; so does this.
export function base64Fault(text) {
  const letters = text.replace(/[\t\n\f\r ]/g, '');
  for (let i = 0; i < text.length; i++) {
    if (!/[A-Za-z0-9+/=\t\n\f\r ]/.test(text[i])) {
      return `${JSON.stringify(text[i])} at position ${i} is not a Base64 character (A–Z, a–z, 0–9, + and /, with = as padding at the end)`;
    }
  }
  const pad = letters.indexOf('=');
  if (pad >= 0 && (/[^=]/.test(letters.slice(pad)) || letters.length - pad > 2 || letters.length % 4 !== 0)) {
    return 'the = padding must come only at the end, making the length a multiple of 4';
  }
  if (letters.length % 4 === 1) return `its ${letters.length} characters leave one over: Base64 comes in groups of 2 to 4`;
  return 'it does not decode';
}
