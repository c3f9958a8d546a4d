// A long, legitimate call keeps the page answering: a stroke of 20,000 points at size 250 on
// 4096 × 4096 gives the page's thread back as it draws, so the host's check that the page
// answers (shortened to 1 s here) never finds it stuck, the person is shown no message, and a
// call sent meanwhile waits its turn and is served after the stroke.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { call, parsed, stdioSession } from './lib/mcp.mjs';
import { findWindows } from './lib/host.mjs';

const LIMIT_MS = 1000;

test('a 20,000-point stroke on 4096 × 4096 leaves the page answering; a call behind it is queued and served', async () => {
  const s = await stdioSession({ OSSELPAINT_TEST_LIMITS: `unresponsive_ms=${LIMIT_MS}` });
  try {
    const { client, env } = s;
    await call(client, 'new_document', { width: 4096, height: 4096 });
    let seed = 99;
    const next = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
    const points = Array.from({ length: 20000 }, () => [Math.floor(next() * 4096), Math.floor(next() * 4096)]);
    const started = Date.now();
    const stroke = call(client, 'draw_stroke', { points, size: 250, color: '#cc2244' });
    const behind = call(client, 'get_state');
    const drawn = parsed(await stroke);
    const took = Date.now() - started;
    assert.equal(drawn.state.last_edit, 'Brush stroke');
    const state = parsed(await behind);
    assert.equal(state.history.entries.at(-1), 'Brush stroke', 'the call behind the stroke ran after it');
    // Not a speed bound: a stroke shorter than a few checks would show nothing about them.
    assert.ok(took > 3 * LIMIT_MS, `the stroke took ${took} ms, too short to test the check`);
    assert.doesNotMatch(s.stderr(), /the page is not responding/);
    assert.equal((await findWindows(env)).length, 1, 'no message beside the window');
  } finally {
    await s.close();
  }
});
