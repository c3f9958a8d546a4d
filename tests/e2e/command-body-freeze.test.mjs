// A large command body from the page is parsed off the window's event loop: the window keeps
// answering the window manager's pings, sent every 20 ms from outside, while a 400 MB image
// write arrives and is parsed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { sleep, waitForWindows, xPing } from './lib/host.mjs';
import { call, httpSession, parsed } from './lib/mcp.mjs';

// Runs in the page: posts a write of 400 MB of Base64 to a path that was never granted, so the
// whole body is read and parsed before the write is refused.
const writeCode = `
const size = 400000000;
const head = new TextEncoder().encode('{"path":"/nowhere/ossel-freeze.png","data":"');
const body = new Uint8Array(head.length + size + 2);
body.set(head);
body.fill(0x41, head.length, head.length + size);
body[head.length + size] = 0x22;
body[head.length + size + 1] = 0x7d;
const t0 = performance.now();
const response = await fetch('osselpaint://localhost/__invoke/write_image_file', {
  method: 'POST',
  headers: { 'Content-Type': 'application/json', 'Ossel-Invoke-Key': globalThis.__osselpaintInvokeKey },
  body,
});
return { status: response.status, answer: await response.text(), ms: Math.round(performance.now() - t0) };
`;

test('the window answers pings while a 400 MB write is parsed', { timeout: 300000 }, async () => {
  const s = await httpSession();
  try {
    const [id] = await waitForWindows(s.env, 1);
    const pinger = spawn(xPing, [id], { env: s.env, stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    pinger.stdout.on('data', (d) => (out += d));
    const ended = new Promise((resolve) => pinger.on('exit', resolve));
    await sleep(300);
    const { result } = parsed(await call(s.client, 'run_js', { code: writeCode }));
    pinger.stdin.end();
    assert.equal(await ended, 0);
    const pings = JSON.parse(out);
    console.log(`400 MB write answered in ${result.ms} ms; X pings meanwhile: ${out.trim()}`);
    assert.equal(result.status, 400);
    assert.doesNotMatch(result.answer, /JSON|too large|could not be read/, 'the body arrived whole and parsed');
    assert.ok(pings.answered > 0, 'the window answered pings');
    // Parsing is most of the write's time: on the loop it would leave the window unanswered for
    // most of it. What remains is the web view handing the body over, a small part on any machine.
    assert.ok(
      pings.longest_ms < result.ms / 2,
      `the window went unanswered for ${pings.longest_ms} ms of the write's ${result.ms} ms`,
    );
  } finally {
    await s.close();
  }
});
