// The host's image commands over the command bridge. A read's image crosses as Base64, decoded
// straight from the response's bytes; a write sends the encoded file's bytes as they are.
import { post as bridgePost } from '../bridge/invoke.js';
import { parseImageRecord } from './base64.js';

// Bytes per slice: a multiple of 3, so that every slice but the last encodes without padding.
export const SLICE_BYTES = 3 * 1024 * 1024;

function readAsDataUrl(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error || new Error('read failed'));
    reader.readAsDataURL(blob);
  });
}

// The JSON body {"path": path, "data": Base64 of blob} as bytes, made a slice at a time
// straight into the one buffer (the web view cannot send a Blob body to the host's scheme).
export async function writeBody(path, blob, sliceBytes = SLICE_BYTES) {
  const encoder = new TextEncoder();
  const head = encoder.encode(`{"path":${JSON.stringify(path)},"data":"`);
  const dataLength = Math.ceil(blob.size / 3) * 4;
  const body = new Uint8Array(head.length + dataLength + 2);
  body.set(head, 0);
  let at = head.length;
  for (let from = 0; from < blob.size; from += sliceBytes) {
    const url = await readAsDataUrl(blob.slice(from, Math.min(blob.size, from + sliceBytes)));
    at += encoder.encodeInto(url.slice(url.indexOf(',') + 1), body.subarray(at)).written;
  }
  if (at !== head.length + dataLength) throw new Error('Could not read the encoded image.');
  body[at] = 0x22; // "
  body[at + 1] = 0x7d; // }
  return body;
}

// The body of write_image_bytes: the JSON arguments {"path": path}, one zero byte, the file.
export async function writeBytesBody(path, blob) {
  const head = new TextEncoder().encode(JSON.stringify({ path }));
  const body = new Uint8Array(head.length + 1 + blob.size);
  body.set(head, 0);
  body.set(new Uint8Array(await blob.arrayBuffer()), head.length + 1);
  return body;
}

// post(command, body) → Response: the bridge, replaced in tests.
export function createHostFiles(post = bridgePost) {
  async function record(command, args) {
    const response = await post(command, JSON.stringify(args));
    return parseImageRecord(new Uint8Array(await response.arrayBuffer()));
  }
  return {
    pick: () => record('pick_image_file', {}),
    read: (path) => record('read_image_file', { path }),
    choose: (suggestedName) => record('choose_image_file', { suggestedName }),
    // blob: the encoded image, sent as it is.
    async write(path, blob) {
      let body;
      try {
        body = await writeBytesBody(path, blob);
      } catch {
        throw new Error('Could not read the encoded image.');
      }
      await post('write_image_bytes', body);
      return null;
    },
  };
}
