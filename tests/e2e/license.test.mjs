// "--license": the notice on standard output, unchanged, exit 0, with or without a display, and
// nothing else started. Bad command lines and failed writes end with status 101.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { exe, findWindows, launch, privateEnv, sleep, startDisplay } from './lib/host.mjs';

const notice = execFileSync(process.env.OSSEL_PRINT_NOTICE || '../../build/tests/print-notice');

test('the notice is printed unchanged and alone, with no display, whatever the other arguments', async () => {
  const { env, cleanup } = privateEnv(null);
  try {
    for (const args of [['--license'], ['--mcp', '--license'], ['--agent', '--license', '--mcp-http=1'], ['x', '--license']]) {
      const app = launch(args, env);
      const { code } = await app.wait(10000);
      assert.equal(code, 0, `exit status for ${args.join(' ')}`);
      assert.deepEqual(app.out.stdout, notice, `stdout for ${args.join(' ')}`);
      assert.equal(app.out.stderr, '', `stderr for ${args.join(' ')}`);
    }
  } finally {
    cleanup();
  }
});

test('with a display, --license opens no window and takes no single-instance lock', async () => {
  const screen = await startDisplay();
  const { env, cleanup } = privateEnv(screen.display);
  try {
    const app = launch(['--license'], env);
    const { code } = await app.wait(10000);
    assert.equal(code, 0);
    assert.deepEqual(app.out.stdout, notice);
    await sleep(300);
    assert.deepEqual(await findWindows(env), []);
    const entries = spawnSync('ls', ['-A', env.XDG_RUNTIME_DIR], { encoding: 'utf8' }).stdout.trim();
    assert.equal(entries, '', 'nothing created in XDG_RUNTIME_DIR');
  } finally {
    cleanup();
    await screen.stop();
  }
});

test('a failed write of the notice, and an argument that is not UTF-8, end with status 101', () => {
  const { env, cleanup } = privateEnv(null);
  try {
    const full = spawnSync('bash', ['-c', 'exec "$0" --license > /dev/full', exe], { env, encoding: 'utf8' });
    assert.equal(full.status, 101);
    assert.match(full.stderr, /^osselpaint: cannot write the notice to standard output: /);

    const bad = spawnSync('bash', ['-c', 'exec "$0" "$(printf "\\xff")" --license', exe], { env, encoding: 'utf8' });
    assert.equal(bad.status, 101);
    assert.equal(bad.stdout, '');
    assert.match(bad.stderr, /^osselpaint: argument 1 is not valid Unicode text\n$/);

    // The notice pass stops at the first "--license": a bad argument after it is never read.
    const after = spawnSync('bash', ['-c', 'exec "$0" --license "$(printf "\\xc3\\x28")"', exe], { env });
    assert.equal(after.status, 0);
    assert.deepEqual(after.stdout, notice);
  } finally {
    cleanup();
  }
});

test('without a display the program says so and ends with status 101', async () => {
  const { env, cleanup } = privateEnv(null);
  try {
    const app = launch([], env);
    const { code } = await app.wait(10000);
    assert.equal(code, 101);
    assert.equal(app.out.stdout.length, 0);
    assert.match(app.out.stderr, /^osselpaint: building the application failed: cannot open the display/m);
  } finally {
    cleanup();
  }
});
