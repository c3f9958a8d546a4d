// A runtime folder that other users may enter (some guides point XDG_RUNTIME_DIR at /tmp): another
// user who holds the lock and listens on the socket there must not receive a launch. The other
// user is played by `setpriv` as root; without root the test cannot switch users and is skipped.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { HANDOFF_ENDS_MS, launch, waitForWindows, watchNewWindows, windowsWhileRunning, withOwnDisplay } from './lib/host.mjs';
import { isRoot, otherUser } from './lib/other-user.mjs';

// Runs as the other user: holds the lock, listens on the socket, acknowledges whatever arrives
// and reports each byte count on standard output.
const captureScript = `
const net = require('node:net');
const fs = require('node:fs');
const socket = process.argv[1];
const server = net.createServer((c) => {
  c.on('data', (d) => { process.stdout.write('got ' + d.length + '\\n'); c.write(Buffer.from([6])); });
  c.on('error', () => {});
});
server.listen(socket, () => { fs.chmodSync(socket, 0o777); process.stdout.write('listening\\n'); });
`;

test(
  "another user's listener in a shared runtime folder receives nothing; the launch opens its own window",
  { skip: isRoot ? false : 'needs root to play a second user with setpriv' },
  () =>
    withOwnDisplay(async ({ env }) => {
      const { uid, gid } = otherUser();
      const shared = mkdtempSync(join(tmpdir(), 'ossel-shared-'));
      chmodSync(shared, 0o1777);
      const ownTmp = join(env.HOME, 'tmp');
      mkdirSync(ownTmp, { mode: 0o700 });
      const lock = join(shared, 'com.tovrane.osselpaint-sim');
      const socket = join(shared, 'com.tovrane.osselpaint-siw');
      const capture = spawn(
        'setpriv',
        ['--reuid', uid, '--regid', gid, '--clear-groups', 'flock', lock, process.execPath, '-e', captureScript, socket],
        // A group of its own: flock runs the listener as its child, and both must go at the end.
        { stdio: ['ignore', 'pipe', 'pipe'], cwd: '/', detached: true },
      );
      let captured = '';
      let captureErr = '';
      capture.stderr.on('data', (d) => (captureErr += d));
      const listening = new Promise((resolve, reject) => {
        capture.stdout.on('data', (d) => {
          captured += d;
          if (captured.includes('listening')) resolve();
        });
        capture.on('exit', (code) => reject(new Error(`the other user's listener ended (${code}): ${captureErr}`)));
      });
      const shares = { ...env, XDG_RUNTIME_DIR: shared, TMPDIR: ownTmp };
      let victim = null;
      try {
        await listening;
        victim = launch([], shares);
        const [id] = await waitForWindows(env, 1);
        assert.ok(id, 'the launch opened its own window');
        assert.equal(victim.child.exitCode, null, `the launch runs (stderr: ${victim.out.stderr})`);

        // It took the private fallback folder: a later launch of the same user joins it there.
        // Windows are looked for while it runs, not after it has ended.
        const watch = await watchNewWindows(env);
        const second = launch([], shares);
        const { code, seen } = await windowsWhileRunning(env, second, HANDOFF_ENDS_MS);
        assert.equal(code, 0);
        assert.equal(second.out.stderr, '');
        assert.deepEqual(seen, [id]);
        assert.deepEqual(watch.mapped(), [], 'no window was shown while it ran');
        watch.stop();
        assert.doesNotMatch(captured, /got/, "nothing reached the other user's listener");
      } finally {
        victim?.kill();
        try {
          process.kill(-capture.pid, 'SIGKILL');
        } catch {
          // already gone
        }
        capture.stdout.destroy();
        capture.stderr.destroy();
        rmSync(shared, { recursive: true, force: true });
      }
    }),
);
