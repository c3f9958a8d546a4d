// With --mcp, standard output belongs to MCP alone: GLib's own messages (which it sends to
// standard output at debug level) and WebKit's helper processes write to standard error.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launch, privateEnv, sleep, startDisplay, waitForWindows } from './lib/host.mjs';

test('--mcp: nothing but MCP on standard output, even with every GLib debug message on', async () => {
  const screen = await startDisplay();
  const { env, cleanup } = privateEnv(screen.display);
  env.G_MESSAGES_DEBUG = 'all';
  const app = launch(['--mcp'], env);
  try {
    await waitForWindows(env, 1);
    // Debug messages on standard error show that the loggers ran (and wrote somewhere).
    for (const end = Date.now() + 60000; !/DEBUG|INFO|MESSAGE/.test(app.out.stderr) && Date.now() < end;) await sleep(50);
    assert.equal(app.child.exitCode, null, `still running (stderr: ${app.out.stderr.slice(-500)})`);
    assert.equal(app.out.stdout.toString(), '');
    assert.match(app.out.stderr, /DEBUG|INFO|MESSAGE/, 'the debug messages went to standard error');
  } finally {
    app.kill();
    await cleanup().finally(() => screen.stop());
  }
});
