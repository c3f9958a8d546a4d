// What the page relies on from the web view it runs in.
import { test, assert } from '../../harness.js';

test('the page runs in a secure context with crypto.subtle', async () => {
  assert.equal(window.isSecureContext, true);
  const digest = await crypto.subtle.digest('SHA-256', new Uint8Array([97, 98, 99]));
  assert.equal(new Uint8Array(digest)[0], 0xba);
});

test('WebGL 2 renders and reads back', () => {
  const canvas = document.createElement('canvas');
  canvas.width = 4;
  canvas.height = 4;
  const gl = canvas.getContext('webgl2');
  assert.ok(gl, 'no WebGL 2 context');
  gl.clearColor(1, 0.5, 0, 1);
  gl.clear(gl.COLOR_BUFFER_BIT);
  const px = new Uint8Array(4);
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
  assert.near(Array.from(px), [255, 128, 0, 255], 1);
});

test('assets are served with types from their extensions', async () => {
  const page = await fetch('/index.html');
  assert.equal(page.status, 200);
  assert.ok(page.headers.get('Content-Type').startsWith('text/html'));
  const missing = await fetch('/no-such-file.js');
  assert.equal(missing.status, 404);
});
