// Request bodies: each route has its limit and answers an oversized body with the limit's error
// (a 400 MB command is in large-bodies.test.js, run on its own).
import { test, assert } from '../../harness.js';
import { invoke } from '../../../src/bridge/invoke.js';

const MiB = 1 << 20;

// Posts body to the native core without blocking the page.
function postToCore(body) {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', 'ossel-core://localhost/call');
    xhr.onload = () =>
      resolve({ status: xhr.status, text: xhr.responseText });
    xhr.onerror = () => reject(new Error('the core request failed'));
    xhr.send(body);
  });
}

test('small core calls still reach the core through the body reader', async () => {
  const { status, text } = await postToCore(new Uint8Array(3));
  assert.equal(status, 400);
  assert.equal(text, 'Invalid packet size');
  const header = new TextEncoder().encode('{"op":"paper_size","args":[],"lengths":[]}');
  const packet = new Uint8Array(4 + header.length);
  new DataView(packet.buffer).setUint32(0, header.length, true);
  packet.set(header, 4);
  assert.equal((await postToCore(packet)).status, 200);
});

test('each command has its own body limit, answered with its error', async () => {
  await assert.rejects(invoke('update_platform', { pad: 'x'.repeat(MiB) }), 'The arguments of update_platform are too large');
  assert.equal(await invoke('update_platform', { pad: 'x'.repeat(MiB - 20) }), 'linux-x64', 'just below the limit');
  await assert.rejects(invoke('automation_ready', { pad: 'x'.repeat(2 * MiB) }), 'The arguments of automation_ready are too large');
  // An agent's export comes back as a reply far larger than plain arguments.
  const reply = await invoke('automation_reply', { id: 1, reply: 'x'.repeat(8 * MiB) }).catch((e) => e);
  assert.ok(!/too large/.test(String(reply)), `an 8 MiB reply is not refused for its size: ${reply}`);
});

test('the application scheme reads no body: every method but GET and HEAD is refused first', async () => {
  for (const method of ['POST', 'PUT', 'DELETE']) {
    const res = await fetch('osselpaint://localhost/__invoke/update_platform', { method, body: new Blob(['{}']) });
    assert.equal(res.status, 405, method);
    assert.equal(await res.text(), 'Method not allowed', method);
  }
});
