// Large bodies, a module run on its own (ctest page_webview_large_bodies): a core body over the
// limit (to the test runner's endpoint, which reads bodies) is refused with the core's own sentence
// after at most the limit and one byte were read, while the host's event loop keeps running; a
// 400 MB command crosses the bridge whole, as a sealed memory file.
import { test, assert } from '../../harness.js';
import { post } from '../../../src/bridge/invoke.js';

// The test runner answers core calls to "?watch-loop" with the longest stall of the host's
// event loop while it handled the call.
function postToCore(body) {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', 'ossel-core://localhost/call?watch-loop');
    xhr.onload = () =>
      resolve({ status: xhr.status, text: xhr.responseText, stall: Number(xhr.getResponseHeader('Ossel-Longest-Loop-Stall-Ms')) });
    xhr.onerror = () => reject(new Error('the core request failed'));
    xhr.send(body);
  });
}

test('a 600 MB core call is refused at the packet limit while the host event loop keeps running', async () => {
  const started = performance.now();
  const { status, text, stall } = await postToCore(new Uint8Array(600 * 1000 * 1000));
  console.log(`600 MB core call: answered after ${(performance.now() - started).toFixed(0)} ms; longest event-loop stall meanwhile ${stall} ms`);
  assert.equal(status, 400);
  assert.equal(text, 'Invalid packet size');
  assert.ok(Number.isFinite(stall) && stall < 1000, `the host's event loop stalled ${stall} ms while it read the body`);
});

test('a 400 MB Base64 image write reaches the host whole and is parsed before it is refused', async () => {
  const size = 400 * 1000 * 1000;
  const head = new TextEncoder().encode('{"path":"/nowhere/ossel-large.png","data":"');
  const body = new Uint8Array(head.length + size + 2);
  body.set(head);
  body.fill(0x41, head.length, head.length + size);
  body.set([0x22, 0x7d], head.length + size);
  const started = performance.now();
  const answer = await post('write_image_file', body).catch((e) => e);
  console.log(`400 MB write_image_file answered in ${(performance.now() - started).toFixed(0)} ms`);
  assert.ok(answer instanceof Error, 'a path never granted is refused');
  assert.ok(!/JSON|too large|could not be read/.test(String(answer)), `the body arrived whole and parsed: ${answer}`);
});
