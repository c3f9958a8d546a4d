// The osselpaint-agent launcher beside the executable, against a running copy with control on:
// a tool's result on standard output with status 0; a failing tool or a refused call as its
// error text on standard error with status 1 and nothing on standard output.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { dirname, join } from 'node:path';
import { freePort, httpSession } from './lib/mcp.mjs';
import { exe, HANDOFF_ENDS_MS, launch, waitForWindows, withOwnDisplay } from './lib/host.mjs';

const launcher = join(dirname(exe), 'osselpaint-agent');

// A bound past the launcher's own waits (the program's reply limit is 180 s), for a hang.
function run(env, args) {
  return new Promise((resolve) => {
    execFile(launcher, args, { env, timeout: 240000 }, (error, stdout, stderr) =>
      resolve({ code: error ? error.code : 0, stdout, stderr }));
  });
}

test('osselpaint-agent: results on standard output, failures on standard error with status 1', async () => {
  const s = await httpSession();
  try {
    const good = await run(s.env, ['new_document', '{"width":64,"height":32}']);
    assert.equal(good.code, 0, good.stderr);
    const answer = JSON.parse(good.stdout);
    assert.equal(answer.result.isError, undefined);
    assert.deepEqual(JSON.parse(answer.result.content[0].text).state.document, { width: 64, height: 32 });

    const tools = 'guide, get_state, new_document, open_image, save_image, view_image, recent_files, set_color, ' +
      'set_options, select_tool, draw_stroke, draw_line, draw_shape, fill, pick_color, get_pixel, select, move, ' +
      'tool_gesture, layer, apply_effect, transform, clipboard, history, view, press_key, run_js';
    const cases = [
      [['select_tool', '{}'], 'tool is required: one of: brush, chalk, eraser, line, curve, rect, ellipse, fill, eyedropper, move, pan, select, lasso, wand\n'],
      [['save_image', '{"path":"relative \\"quoted\\".png"}'], 'path must be an absolute path (got relative "quoted".png)\n'],
      [['no_such_tool'], `Unknown tool: no_such_tool. Tools: ${tools}\n`],
      // A fault in the JSON is placed in the text as typed, not in the request built around it.
      [['get_state', '{"a":1,}'], /^the JSON arguments are not valid: .* at line 1, column 8\n$/],
      [['get_state', '{\n  "a": 1,\n  "b": nope\n}'], /^the JSON arguments are not valid: .* at line 3, column 9\n$/],
      [['get_state', '{"a":'], 'the JSON arguments are not valid: they end before the value is complete\n'],
      // Text after the value is placed where it starts in the text as typed.
      [['get_pixel', '{"x":5,"y":5}}'], /^the JSON arguments are not valid: .*unexpected '\}'; expected end of input at line 1, column 14\n$/],
    ];
    for (const [args, stderr] of cases) {
      const failed = await run(s.env, args);
      assert.deepEqual([failed.code, failed.stdout], [1, ''], args.join(' '));
      if (typeof stderr === 'string') assert.equal(failed.stderr, stderr, args.join(' '));
      else assert.match(failed.stderr, stderr, args.join(' '));
    }
  } finally {
    await s.close();
  }
});

test('a window already running keeps its port: a later --agent and the launcher say where it serves', async () => {
  const s = await httpSession();
  try {
    const other = await freePort();
    const served = `http://127.0.0.1:${s.port}/mcp`;
    const second = launch(['--agent', `--mcp-http=${other}`], s.env);
    assert.equal((await second.wait(60000)).code, 0);
    assert.equal(second.out.stderr, `osselpaint: Ossel Paint is already running; its window serves MCP control at ${served} ` +
      `(not port ${other}: the port is chosen when the window starts; close it and start again to change it)\n`);

    const env = { ...s.env, OSSELPAINT_MCP_PORT: String(other) };
    const alone = await run(env, ['get_pixel', '{"x":1,"y":1}']);
    assert.equal(alone.code, 1);
    assert.match(alone.stderr, new RegExp(`^osselpaint-agent: nothing answers at http://127.0.0.1:${other}/mcp: `));
    const launched = await run(env, ['--launch', 'get_pixel', '{"x":1,"y":1}']);
    assert.equal(launched.code, 0, launched.stderr);
    assert.equal(JSON.parse(JSON.parse(launched.stdout).result.content[0].text).hex, '#ffffff');
    assert.equal(launched.stderr, `osselpaint-agent: the running window serves MCP control at ${served}, ` +
      `not http://127.0.0.1:${other}/mcp (its port was chosen when it started)\n`);
  } finally {
    await s.close();
  }
});

test('--url names the URL the running window serves, or says plainly that no window serves it', () =>
  withOwnDisplay(async ({ env, start }) => {
    // The window starts on one port; the launcher's environment names another.
    const windowPort = await freePort();
    const elsewhere = { ...env, OSSELPAINT_MCP_PORT: String(await freePort()) };
    const menu = 'Help \u2192 Connect an AI agent\u2026';
    const url = () => run(elsewhere, ['--url']);

    assert.deepEqual(await url(), {
      code: 1, stdout: '', stderr: 'osselpaint-agent: Ossel Paint is not running, so no window serves MCP control: start it with ' +
        `osselpaint --agent, or open it and switch control on from ${menu}\n`,
    });

    env.OSSELPAINT_MCP_PORT = String(windowPort);
    start([]);
    await waitForWindows(env, 1, 30000);
    assert.deepEqual(await url(), {
      code: 1, stdout: '', stderr: 'osselpaint-agent: Ossel Paint is running, but its window does not serve MCP control: switch it on ' +
        `from ${menu}, or run osselpaint --agent\n`,
    }, 'asking switched nothing on');

    const second = start(['--agent']);
    assert.equal((await second.wait(HANDOFF_ENDS_MS)).code, 0);
    assert.deepEqual(await url(), { code: 0, stdout: `http://127.0.0.1:${windowPort}/mcp\n`, stderr: '' });
  }));
