// A body over the core's limit: refused with the core's own sentence after at most the limit and
// one byte were read, while the host's event loop keeps running. Moving 600 MB through the web
// view takes a while, so this module runs on its own (ctest page_webview_large_bodies).
import { test, assert } from '../../harness.js';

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

