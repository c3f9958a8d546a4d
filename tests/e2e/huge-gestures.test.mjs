// Long gestures from an agent: a lasso through thousands of points keeps the web process's memory
// bounded, and point lists longer than the catalogue allows are refused before anything is drawn.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { call, parsed, stdioSession } from './lib/mcp.mjs';
import { webProcessPeakMiB } from './lib/host.mjs';
import { randomPoints, starPoints, zigzagPoints } from './lib/points.mjs';

test('a lasso of 6,000 random points selects without the web process growing by gigabytes', async () => {
  const s = await stdioSession();
  try {
    const { client } = s;
    // Warm up the selection path, so the peak before counts what any lasso needs.
    await call(client, 'tool_gesture', { tool: 'lasso', points: [[10, 10], [200, 10], [200, 200]] });
    const before = webProcessPeakMiB(s.transport.pid);
    await call(client, 'tool_gesture', { tool: 'lasso', points: randomPoints(6000, 1024, 704) });
    const growth = webProcessPeakMiB(s.transport.pid) - before;
    console.log(`web process peak ${before.toFixed(0)} MiB before the lasso, grew by ${growth.toFixed(0)} MiB`);
    // Redrawing the whole path on every move took over 2 GiB here.
    assert.ok(growth < 1024, `the web process's peak grew by ${growth.toFixed(0)} MiB`);
    const { selection } = parsed(await call(client, 'get_state'));
    assert.equal(selection.shape, 'lasso');
  } finally {
    await s.close();
  }
});

test('lassos of 100,000 vertices crossing themselves everywhere at 4096 × 4096 select, and a stroke inside them ends', async () => {
  const s = await stdioSession();
  try {
    const { client } = s;
    const S = 4096;
    await call(client, 'new_document', { width: S, height: S });
    await call(client, 'select', { mode: 'lasso', points: [[10, 10], [200, 10], [200, 200]] });
    const before = webProcessPeakMiB(s.transport.pid);
    const stroke = { points: randomPoints(400, S, S, 5).map(([x, y]) => [S / 2 + (x - S / 2) / 8, S / 2 + (y - S / 2) / 8]), size: 8 };
    for (const [name, points] of [['star', starPoints(100000, S)], ['zig-zag', zigzagPoints(100000, S)]]) {
      const { selection } = parsed(await call(client, 'select', { mode: 'lasso', points }));
      assert.equal(selection.shape, 'lasso', name);
      await call(client, 'draw_stroke', stroke);
      const growth = webProcessPeakMiB(s.transport.pid) - before;
      console.log(`${name}: web process peak ${before.toFixed(0)} MiB before, grew by ${growth.toFixed(0)} MiB`);
      // Tracing and drawing the star's whole outline took 12.6 GB here.
      assert.ok(growth < 1024, `${name}: the web process's peak grew by ${growth.toFixed(0)} MiB`);
    }
    assert.equal(parsed(await call(client, 'get_state')).history.entries.length, 2);
  } finally {
    await s.close();
  }
});

test('point lists above the bound are refused with the bound named; the schema states it', async () => {
  const s = await stdioSession();
  try {
    const { client } = s;
    const { tools } = await client.listTools();
    for (const tool of tools) {
      const points = tool.inputSchema.properties.points;
      if (points) assert.equal(points.maxItems, 100000, tool.name);
    }
    const many = Array.from({ length: 100001 }, (_, i) => [i % 1000, (i * 7) % 700]);
    for (const [name, args] of [
      ['tool_gesture', { tool: 'lasso' }],
      ['draw_stroke', {}],
      ['draw_line', {}],
      ['select', { mode: 'lasso' }],
    ]) {
      const r = await client.callTool({ name, arguments: { ...args, points: many } }, undefined, { timeout: 240000 });
      assert.ok(r.isError, name);
      assert.equal(r.content[0].text, 'points must hold at most 100000 items (got 100001)', name);
    }
    assert.equal(parsed(await call(client, 'get_state')).history.entries.length, 0);
  } finally {
    await s.close();
  }
});
