// A long, legitimate call keeps the page answering: a stroke of thousands of points at size 250 on
// 4096 × 4096 gives the page's thread back as it draws, so the host's check that the page
// answers (after 15 s, as in the program) never finds it stuck, the person is shown no message, and a
// call sent meanwhile waits its turn and is served after the stroke.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { call, parsed, stdioSession } from './lib/mcp.mjs';
import { findWindows } from './lib/host.mjs';

// The program's own limit: a shorter one would count a loaded machine's slow frame as a stuck page.
const LIMIT_MS = 15000;

test('a stroke of thousands of points on 4096 × 4096 leaves the page answering; a call behind it is queued and served', async () => {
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
    // However fast or slow the machine, a stroke outlasts the check: the first is short and times
    // the machine; the next are sized from it to take about 2.5 checks, well within the call's own
    // time limit, until one has held the page longer than a check.
    let longest = 0;
    let strokes = 0;
    let count = 1500;
    while (longest <= 1.5 * LIMIT_MS && strokes < 10) {
      const points = Array.from({ length: count }, () => [Math.floor(next() * 4096), Math.floor(next() * 4096)]);
      const started = Date.now();
      let settled = false;
      const stroke = call(client, 'draw_stroke', { points, size: 250, color: '#cc2244' }, long).finally(() => (settled = true));
      // Calls sent one after another while the stroke runs: each waits behind it and is served.
      const answers = [];
      while (!settled) answers.push(await client.callTool({ name: 'get_state', arguments: {} }, undefined, long));
      const drawn = parsed(await stroke);
      const took = Date.now() - started;
      longest = Math.max(longest, took);
      strokes += 1;
      assert.equal(drawn.state.last_edit, 'Brush stroke');
      for (const a of answers) assert.notEqual(a.isError, true, a.content[0].text);
      assert.equal(parsed(answers.at(-1)).history.entries.at(-1), 'Brush stroke', 'the last call waited for the stroke');
      count = Math.min(20000, Math.max(1000, Math.ceil((count / took) * 2.5 * LIMIT_MS)));
    }
    assert.ok(longest > 1.5 * LIMIT_MS, `the longest of ${strokes} strokes took ${longest} ms, too short to test the check`);
    assert.doesNotMatch(s.stderr().slice(quietFrom), /the page is not responding/);
    assert.equal((await findWindows(env)).length, 1, 'no message beside the window');
  } finally {
    await s.close();
  }
});
