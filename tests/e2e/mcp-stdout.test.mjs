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
    await sleep(1500);
    assert.equal(app.child.exitCode, null, `still running (stderr: ${app.out.stderr.slice(-500)})`);
    assert.equal(app.out.stdout.toString(), '');
    assert.match(app.out.stderr, /DEBUG|INFO|MESSAGE/, 'the debug messages went to standard error');
  } finally {
    app.kill();
    cleanup();
    await screen.stop();
  }
});
