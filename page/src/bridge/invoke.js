// Client of the host's command bridge: each call is a message from the web-process extension to
// the host, sent by the function the extension hands our own page only. Its body is a text or
// bytes, never a Blob or a form: the extension refuses those by name.

const SENDER_GLOBAL = '__osselpaintInvoke';

// A host failure: its message is the host's error text, and so is its string form,
// so that both `err.message` and `${err}` read as the host wrote it.
export class HostError extends Error {
  constructor(text) {
    super(text);
    this.name = 'HostError';
  }

  toString() {
    return this.message;
  }
}

// The extension's sender, taken once and removed from the global object, so that nothing loaded
// later (a frame of ours included) reaches it through the window.
const sender = (() => {
  const found = globalThis[SENDER_GLOBAL];
  if (typeof found !== 'function') return null;
  delete globalThis[SENDER_GLOBAL];
  return found;
})();

// Posts one command with a body already made (a JSON text, or bytes: a Uint8Array or an
// ArrayBuffer) and resolves with the answer's bytes and whether they are a JSON text; rejects
// with a HostError carrying the host's text.
export function post(command, body) {
  if (!sender) return Promise.reject(new HostError('The command bridge is not available in this page'));
  return new Promise((resolve, reject) => {
    const refused = sender(String(command), body, (kind, payload) => {
      if (kind === 'error') reject(new HostError(String(payload)));
      else resolve({ json: kind === 'json', bytes: payload });
    });
    if (refused !== null) reject(new HostError(String(refused)));
  });
}

const decoder = new TextDecoder();

// Resolves with the command's JSON answer, or a Uint8Array for a binary answer;
// rejects with a HostError carrying the host's text.
export async function invoke(command, args = {}) {
  const answer = await post(command, JSON.stringify(args));
  return answer.json ? JSON.parse(decoder.decode(answer.bytes)) : answer.bytes;
}
