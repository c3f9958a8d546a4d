// The host's image commands over the command bridge. A read's image crosses as Base64, decoded
// straight from the response's bytes; a write sends the encoded file's bytes as they are.
import { post as bridgePost } from '../bridge/invoke.js';
import { parseImageRecord } from './base64.js';

// The body of write_image_bytes: the JSON arguments {"path": path}, one zero byte, the file (the
// bridge carries bytes, not a Blob).
export async function writeBytesBody(path, blob) {
  const head = new TextEncoder().encode(JSON.stringify({ path }));
  const body = new Uint8Array(head.length + 1 + blob.size);
  body.set(head, 0);
  body.set(new Uint8Array(await blob.arrayBuffer()), head.length + 1);
  return body;
}

// post(command, body) → { json, bytes }: the bridge, replaced in tests.
export function createHostFiles(post = bridgePost) {
  async function record(command, args) {
    const answer = await post(command, JSON.stringify(args));
    return parseImageRecord(answer.bytes);
  }
  return {
    pick: () => record('pick_image_file', {}),
    read: (path) => record('read_image_file', { path }),
    choose: (suggestedName) => record('choose_image_file', { suggestedName }),
    // Closes the chooser this window has open; its choose() then answers null, as a Cancel does.
    closeChoosers: () => post('close_file_dialogs', '{}'),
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
