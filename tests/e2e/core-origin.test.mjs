// The native core answers only the app's own page origins: a page loaded from anywhere else
// (a test-only load in the page test runner, on the same shell) gets 403 "Untrusted core origin",
// and no fast channel from the web-process extension.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launch, pageTests, privateEnv, startDisplay } from './lib/host.mjs';

async function probe(env, origin) {
  const app = launch(['--probe-origin', origin, '--timeout', '60'], env, { program: pageTests });
  const { code } = await app.wait(90000);
  const text = app.out.stdout.toString();
  assert.equal(code, 0, `probe of ${origin} failed: ${text} ${app.out.stderr}`);
  return text;
}

test('pages of other origins get 403 without access-control headers; our plain-http form reaches the core', async () => {
  const screen = await startDisplay();
  const { env, cleanup } = privateEnv(screen.display);
  try {
    for (const origin of ['http://elsewhere.localhost/', 'http://osselpaint.localhost.example/', 'http://127.0.0.1:9/']) {
      const text = await probe(env, origin);
      assert.match(text, /^ossel-core answered 403 "Untrusted core origin" to origin /m, origin);
      assert.match(text, /^ {4}Content-Type: application\/octet-stream$/m);
      assert.match(text, /^ {4}Cache-Control: no-store$/m);
      assert.doesNotMatch(text, /Access-Control/, origin);
      // Nor does the web-process extension hand such a page the fast channel.
      assert.match(text, /; fast channel: undefined$/m, origin);
    }
    // The same four-byte packet from a trusted origin passes the origin rule and meets the core.
    const trusted = await probe(env, 'http://osselpaint.localhost/');
    assert.match(trusted, /^ossel-core answered 400 "[^"]+" to origin http:\/\/osselpaint\.localhost$/m);
    assert.match(trusted, /Access-Control-Allow-Origin: http:\/\/osselpaint\.localhost/);
    assert.match(trusted, /; fast channel: function$/m);
  } finally {
    await cleanup().finally(() => screen.stop());
  }
});

test('the command sender a page of ours holds refuses at once when its main frame leaves for another page', async () => {
  const screen = await startDisplay();
  const { env, cleanup } = privateEnv(screen.display);
  try {
    const app = launch(['--probe-sender', '--timeout', '120'], env, { program: pageTests });
    const { code } = await app.wait(150000);
    const text = app.out.stdout.toString();
    assert.equal(code, 0, `the sender never refused: ${text} ${app.out.stderr}`);
    assert.match(text, /saw: sender before: null; while the page leaves: Untrusted core origin$/m);
  } finally {
    await cleanup().finally(() => screen.stop());
  }
});
