// "--license": the notice on standard output, unchanged, exit 0, with or without a display, and
// nothing else started. Bad command lines and failed writes end with status 101.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { exe, launch, privateEnv, startDisplay, watchNewWindows, windowsWhileRunning } from './lib/host.mjs';

const notice = execFileSync(process.env.OSSEL_PRINT_NOTICE || '../../build/tests/print-notice');

test('the notice is printed unchanged and alone, with no display, whatever the other arguments', async () => {
  const { env, cleanup } = privateEnv(null);
  try {
    for (const args of [['--license'], ['--mcp', '--license'], ['--agent', '--license', '--mcp-http=1'], ['x', '--license']]) {
      const app = launch(args, env);
      const { code } = await app.wait(60000);
      assert.equal(code, 0, `exit status for ${args.join(' ')}`);
      assert.deepEqual(app.out.stdout, notice, `stdout for ${args.join(' ')}`);
      assert.equal(app.out.stderr, '', `stderr for ${args.join(' ')}`);
    }
  } finally {
    await cleanup();
  }
});

test('with a display, --license opens no window and takes no single-instance lock', async () => {
  const screen = await startDisplay();
  const { env, cleanup } = privateEnv(screen.display);
  const watch = await watchNewWindows(env);
  try {
    const app = launch(['--license'], env);
    const { code, seen } = await windowsWhileRunning(env, app, 60000);
    assert.equal(code, 0);
    assert.deepEqual(app.out.stdout, notice);
    assert.deepEqual(seen, [], 'no window of ours while it ran');
    assert.deepEqual(watch.created(), [], 'no window of any kind was created on the display');
    const entries = spawnSync('ls', ['-A', env.XDG_RUNTIME_DIR], { encoding: 'utf8' }).stdout.trim();
    assert.equal(entries, '', 'nothing created in XDG_RUNTIME_DIR');
  } finally {
    watch.stop();
    await cleanup().finally(() => screen.stop());
  }
});

test('a failed write of the notice, and an argument that is not UTF-8, end with status 101', async () => {
  const { env, cleanup } = privateEnv(null);
  try {
    const full = spawnSync('bash', ['-c', 'exec "$0" --license > /dev/full', exe], { env, encoding: 'utf8' });
    assert.equal(full.status, 101);
    assert.match(full.stderr, /^osselpaint: cannot write the notice to standard output: /);

    const bad = spawnSync('bash', ['-c', 'exec "$0" "$(printf "\\xff")" --license', exe], { env, encoding: 'utf8' });
    assert.equal(bad.status, 101);
    assert.equal(bad.stdout, '');
    assert.match(bad.stderr, /^osselpaint: argument 1 is not valid Unicode text\n$/);

    // The program path is not the user's word: one that is not UTF-8 is no fault.
    const oddPath = spawnSync('bash', ['-c', 'exec -a "/opt/$(printf "\\xff")/osselpaint" "$0" --license', exe], { env });
    assert.equal(oddPath.status, 0, `stderr: ${oddPath.stderr}`);
    assert.deepEqual(oddPath.stdout, notice);
    const oddPlain = spawnSync('bash', ['-c', 'exec -a "$(printf "\\xff")" "$0"', exe], { env, encoding: 'utf8' });
    assert.match(oddPlain.stderr, /cannot open the display/, 'it gets as far as the display');

    // The notice pass stops at the first "--license": a bad argument after it is never read.
    const after = spawnSync('bash', ['-c', 'exec "$0" --license "$(printf "\\xc3\\x28")"', exe], { env });
    assert.equal(after.status, 0);
    assert.deepEqual(after.stdout, notice);
  } finally {
    await cleanup();
  }
});

test('without a display the program says so and ends with status 101', async () => {
  const { env, cleanup } = privateEnv(null);
  try {
    const app = launch([], env);
    const { code } = await app.wait(60000);
    assert.equal(code, 101);
    assert.equal(app.out.stdout.length, 0);
    assert.match(app.out.stderr, /^osselpaint: building the application failed: cannot open the display/m);
  } finally {
    await cleanup();
  }
});
