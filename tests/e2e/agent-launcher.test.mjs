// The osselpaint-agent launcher beside the executable, against a running copy with control on:
// a tool's result on standard output with status 0; a failing tool or a refused call as its
// error text on standard error with status 1 and nothing on standard output.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { realpathSync } from 'node:fs';
import { createServer } from 'node:net';
import { dirname, join } from 'node:path';
import { freePort, httpSession } from './lib/mcp.mjs';
import { exe, HANDOFF_ENDS_MS, launch, processesWithHome, waitForWindows, withOwnDisplay } from './lib/host.mjs';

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

    // A port text that is not a port number is ignored, and said so.
    const invalid = launch(['--agent', '--mcp-http=abc'], s.env);
    assert.equal((await invalid.wait(60000)).code, 0);
    assert.equal(invalid.out.stderr, 'osselpaint: ignored --mcp-http=abc: not a port number (a whole number from 0 to 65535); ' +
      `port ${s.port} is used\nosselpaint: Ossel Paint is already running; its window serves MCP control at ${served}\n`);

    // With or without --launch, the window is asked where it serves, and called there.
    const env = { ...s.env, OSSELPAINT_MCP_PORT: String(other) };
    for (const args of [['get_pixel', '{"x":1,"y":1}'], ['--launch', 'get_pixel', '{"x":1,"y":1}']]) {
      const called = await run(env, args);
      assert.equal(called.code, 0, called.stderr);
      assert.equal(JSON.parse(JSON.parse(called.stdout).result.content[0].text).hex, '#ffffff');
      assert.equal(called.stderr, `osselpaint-agent: the running window serves MCP control at ${served}, ` +
        `not http://127.0.0.1:${other}/mcp (its port was chosen when it started)\n`, args[0]);
    }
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
    const elsewhereUrl = `http://127.0.0.1:${elsewhere.OSSELPAINT_MCP_PORT}/mcp`;

    assert.deepEqual(await url(), {
      code: 1, stdout: '', stderr: 'osselpaint-agent: Ossel Paint is not running, so no window serves MCP control: start it with ' +
        `osselpaint --agent, or open it and switch control on from ${menu}\n`,
    });
    // A tool call says the same, and an environment port that is not a port number is named.
    assert.deepEqual(await run({ ...elsewhere, OSSELPAINT_MCP_PORT: '80a' }, ['get_state']), {
      code: 1, stdout: '', stderr: 'osselpaint-agent: ignored OSSELPAINT_MCP_PORT="80a": not a port number (a whole number from ' +
        '0 to 65535); port 47816 is used\nosselpaint-agent: nothing answers at http://127.0.0.1:47816/mcp: Ossel Paint is not ' +
        `running, so no window serves MCP control: start it with osselpaint --agent, or open it and switch control on from ${menu} ` +
        '(--launch starts it or switches control on)\n',
    });

    env.OSSELPAINT_MCP_PORT = String(windowPort);
    start([]);
    await waitForWindows(env, 1, 30000);
    assert.deepEqual(await url(), {
      code: 1, stdout: '', stderr: 'osselpaint-agent: Ossel Paint is running, but its window does not serve MCP control: switch it on ' +
        `from ${menu}, or run osselpaint --agent\n`,
    }, 'asking switched nothing on');
    assert.equal((await run(elsewhere, ['get_state'])).stderr, `osselpaint-agent: nothing answers at ${elsewhereUrl}: Ossel Paint is ` +
      `running, but its window does not serve MCP control: switch it on from ${menu}, or run osselpaint --agent ` +
      '(--launch starts it or switches control on)\n');

    const second = start(['--agent']);
    assert.equal((await second.wait(HANDOFF_ENDS_MS)).code, 0);
    assert.deepEqual(await url(), { code: 0, stdout: `http://127.0.0.1:${windowPort}/mcp\n`, stderr: '' });
  }));

// The port is held by another program: the window the launcher started could never serve it.
test('--launch onto a taken port says why at once and leaves no window it started', () =>
  withOwnDisplay(async ({ env }) => {
    const port = await freePort();
    const holder = createServer();
    await new Promise((r) => holder.listen(port, '127.0.0.1', r));
    try {
      const launched = await run({ ...env, OSSELPAINT_MCP_PORT: String(port) }, ['--launch', 'get_state']);
      assert.deepEqual(launched, {
        code: 1, stdout: '', stderr: `osselpaint-agent: Port ${port} is unavailable: Address already in use\n` +
          'osselpaint-agent: the window it started is closed again; free the port, or choose another with OSSELPAINT_MCP_PORT\n',
      });
      // The launcher waited for the copy it ended: no program of this session runs any more.
      const programs = processesWithHome(env.HOME).filter((pid) => {
        try {
          return realpathSync(`/proc/${pid}/exe`) === realpathSync(exe);
        } catch {
          return false;
        }
      });
      assert.deepEqual(programs, []);
    } finally {
      holder.close();
    }
  }));
