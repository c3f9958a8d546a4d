// A second local user for tests that run as root: played with `setpriv`.
import { execFileSync } from 'node:child_process';

export const isRoot = process.getuid?.() === 0;

// An unprivileged user of the system: "nobody", else a throwaway one made for the test; its uid and gid.
export function otherUser() {
  let name = ['nobody', 'osselpaint-e2e-peer'].find((n) => {
    try {
      execFileSync('id', ['-u', n], { stdio: 'ignore' });
      return true;
    } catch {
      return false;
    }
  });
  if (!name) {
    name = 'osselpaint-e2e-peer';
    execFileSync('useradd', ['--system', '--no-create-home', '--shell', '/usr/sbin/nologin', name]);
  }
  const id = (flag) => execFileSync('id', [flag, name], { encoding: 'utf8' }).trim();
  return { name, uid: id('-u'), gid: id('-g') };
}
