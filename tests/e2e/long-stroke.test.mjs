// A long, legitimate call keeps the page answering: a stroke at size 250 on 4096 × 4096 that
// takes twice the host's check (15 s, as in the program) gives the page's thread back as it draws,
// so the check never finds it stuck, the person is shown no message, and a call sent meanwhile
// waits its turn and is served after the stroke.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { call, parsed, stdioSession } from './lib/mcp.mjs';
import { findWindows } from './lib/host.mjs';

// The program's own limit: a shorter one would count a loaded machine's slow frame as a stuck page.
const LIMIT_MS = 15000;

test('a stroke on 4096 × 4096 longer than the check leaves the page answering; a call behind it is queued and served', async () => {
  const s = await stdioSession({ OSSELPAINT_TEST_LIMITS: `unresponsive_ms=${LIMIT_MS},reply_ms=900000` });
  try {
    const { client, env } = s;
    // Making the document is one step of its own, which may hold a loaded machine's page longer
    // than the shortened check: only the strokes are watched.
    await call(client, 'new_document', { width: 4096, height: 4096 });
    await call(client, 'get_state');
    const quietFrom = s.stderr().length;
    let seed = 99;
    const next = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
    const long = { timeout: 900000 };
    // Each stroke is sized from the pace of the one before to take about three checks: long
    // enough to trip the check if the page kept its thread, and far inside the page's own limit
    // for a command (170 s) however fast, slow or busy the machine. The first, short, sets the pace.
    const aim = 3 * LIMIT_MS;
    let length = 500;
    let longest = 0;
    for (let strokes = 0; longest <= 2 * LIMIT_MS; strokes++) {
      assert.ok(strokes < 10, `${strokes} strokes, the longest ${longest} ms: none long enough to test the check`);
      const points = Array.from({ length }, () => [Math.floor(next() * 4096), Math.floor(next() * 4096)]);
      const started = Date.now();
      let settled = false;
      const stroke = call(client, 'draw_stroke', { points, size: 250, color: '#cc2244' }, long).finally(() => (settled = true));
      // Calls sent one after another while the stroke runs: each waits behind it and is served.
      const answers = [];
      while (!settled) answers.push(await client.callTool({ name: 'get_state', arguments: {} }, undefined, long));
      const drawn = parsed(await stroke);
      const took = Date.now() - started;
      longest = Math.max(longest, took);
      // (At most eight times as long as the last: a short stroke's pace is a rough guess.)
      length = Math.min(100000, 8 * length, Math.max(100, Math.round((length * aim) / Math.max(took, 1))));
      assert.equal(drawn.state.last_edit, 'Brush stroke');
      for (const a of answers) assert.notEqual(a.isError, true, a.content[0].text);
      assert.equal(parsed(answers.at(-1)).history.entries.at(-1), 'Brush stroke', 'the last call waited for the stroke');
    }
    assert.doesNotMatch(s.stderr().slice(quietFrom), /the page is not responding/);
    assert.equal((await findWindows(env)).length, 1, 'no message beside the window');
  } finally {
    await s.close();
  }
});
