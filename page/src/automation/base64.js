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
