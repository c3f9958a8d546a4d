// A 400 MB command body crosses the bridge whole (as a sealed memory file, not through the web
// view's loader) and is answered by the command's own rule. Allocating and filling it takes a
// while, so this module runs on its own (ctest page_webview_large_bodies).
import { test, assert } from '../../harness.js';
import { post } from '../../../src/bridge/invoke.js';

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
