// Client of the host's command bridge: each call is a POST on the application scheme,
// admitted by the host only from our own page and with the per-process invoke key.

export const INVOKE_URL = 'osselpaint://localhost/__invoke/';
export const INVOKE_KEY_HEADER = 'Ossel-Invoke-Key';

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

function invokeKey() {
  const key = globalThis.__osselpaintInvokeKey;
  if (typeof key !== 'string') throw new HostError('The command bridge is not available in this page');
  return key;
}

// Posts one command with a body already made (a JSON text or a Blob of its parts, so that a
// large argument never becomes one string) and resolves with the host's response; rejects
// with a HostError carrying the host's text.
export async function post(command, body) {
  let response;
  try {
    response = await fetch(INVOKE_URL + encodeURIComponent(command), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', [INVOKE_KEY_HEADER]: invokeKey() },
      body,
    });
  } catch (err) {
    if (err instanceof HostError) throw err;
    throw new HostError(`The command bridge failed: ${err && err.message ? err.message : err}`);
  }
  if (!response.ok) throw new HostError(await response.text());
  return response;
}

// Resolves with the command's JSON answer, or a Uint8Array for a binary answer;
// rejects with a HostError carrying the host's text.
export async function invoke(command, args = {}) {
  const response = await post(command, JSON.stringify(args));
  const type = response.headers.get('Content-Type') || '';
  if (type.startsWith('application/octet-stream')) return new Uint8Array(await response.arrayBuffer());
  return JSON.parse(await response.text());
}
