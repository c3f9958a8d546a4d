// Helpers for end-to-end tests: a private Xvfb display, private HOME and XDG folders, the real
// executable, and the X tools that show what a user would see.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

export const exe = process.env.OSSELPAINT_EXE || resolve('../../build/src/osselpaint');
// The same program with the test hooks installed (the save pause), built only for the tests.
export const testHooksExe = process.env.OSSELPAINT_TEST_HOOKS_EXE || resolve('../../build/src/osselpaint-test-hooks');
export const pageTests = process.env.OSSELPAINT_PAGE_TESTS || resolve('../../build/src/osselpaint-page-tests');
export const xClose = process.env.OSSEL_X_CLOSE || resolve('../../build/tests/x-close-window');
export const xPing = process.env.OSSEL_X_PING || resolve('../../build/tests/x-ping-window');
export const artifacts = process.env.OSSEL_ARTIFACTS || resolve('../../build/test-artifacts');

// How long a launch that hands over may take to end: its own delivery limit (10 s) on top of a
// start-up on a machine busy with other tests. A bound for a fault, not a figure.
export const HANDOFF_ENDS_MS = 60000;

// How long a test waits for a copy it started to show its window or its page: past the
// program's own wait for the page to load (60 s), on a machine busy with other tests. A bound
// for a fault, not a figure.
export const STARTS_MS = 120000;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts Xvfb on a display number it picks itself (no race between parallel tests).
export async function startDisplay() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const number = await new Promise((resolveNumber, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('Xvfb did not start')), 20000);
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolveNumber(text.trim());
      }
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
  return {
    display: `:${number}`,
    async stop() {
      xvfb.kill('SIGTERM');
      await new Promise((r) => (xvfb.exitCode !== null ? r() : xvfb.on('exit', r)));
    },
  };
}

// HOME, XDG_RUNTIME_DIR (0700), data, cache and config folders of one test's own.
export function privateEnv(display) {
  const root = mkdtempSync(join(tmpdir(), 'ossel-e2e-'));
  const dirs = { HOME: 'home', XDG_RUNTIME_DIR: 'run', XDG_DATA_HOME: 'data', XDG_CACHE_HOME: 'cache', XDG_CONFIG_HOME: 'config' };
  const env = { ...process.env };
  delete env.WAYLAND_DISPLAY;
  delete env.OSSELPAINT_MCP_PORT;
  for (const [key, dir] of Object.entries(dirs)) {
    const path = join(root, dir);
    mkdirSync(path, { mode: 0o700 });
    env[key] = path;
  }
  if (display) env.DISPLAY = display;
  else delete env.DISPLAY;
  // The folders go only once every process started with them has ended: WebKit's helpers outlive
  // the program for a moment, still writing their caches, whoever their parent is by then.
  const cleanup = async () => {
    await allGone(() => processesWithHome(env.HOME), 20000);
    const left = processesWithHome(env.HOME);
    if (left.length) throw new Error(`processes ${left.join(', ')} still run with ${root}; it was left in place`);
    rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  };
  return { env, root, cleanup };
}

// The processes (not yet ended) whose environment holds HOME=home: everything started with a
// private environment, and what those started.
export function processesWithHome(home) {
  const marker = Buffer.from(`\0HOME=${home}\0`);
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const environ = Buffer.concat([Buffer.from('\0'), readFileSync(`/proc/${name}/environ`)]);
      if (environ.includes(marker) && !ended(Number(name))) found.push(Number(name));
    } catch {
      // ended while being read, or another user's
    }
  }
  return found;
}

// A zombie has ended: only its parent's wait is left, and that may never come (a container's
// first process need not reap).
function ended(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
  } catch {
    return true;
  }
}

// The process and every descendant it has now, read from /proc (the web view's helpers are
// children of the program and may outlive it for a moment, still writing their caches).
// The WebKit web processes among the descendants of `pid`.
export function webProcesses(pid) {
  return processTree(pid).filter((p) => {
    try {
      return readFileSync(`/proc/${p}/cmdline`, 'utf8').includes('WebKitWebProcess');
    } catch {
      return false;
    }
  });
}

// Peak resident memory of the web view's process, in MiB.
function webProcess(root) {
  for (const pid of processTree(root)) {
    try {
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      if (/^Name:\s*WebKitWebProces/m.test(status)) return { pid, status };
    } catch {
      // ended
    }
  }
  throw new Error('no web process under the program');
}

export function webProcessPeakMiB(root) {
  return Number(/^VmHWM:\s*(\d+)/m.exec(webProcess(root).status)[1]) / 1024;
}

// The web process's peak starts again from what it holds now, so that the next figure is that
// of the work in between alone.
export function restartWebProcessPeak(root) {
  writeFileSync(`/proc/${webProcess(root).pid}/clear_refs`, '5');
}

// When each listed process started: a number the system hands out again (its ids wrap within
// minutes on a busy machine) must not make another process count as ours.
const started = new Map();
const startTime = (stat) => stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19];
function startOf(pid) {
  try {
    return startTime(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return null;
  }
}

export function processTree(root) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      // The parent id follows the command name, which may itself hold spaces or brackets.
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      started.set(Number(name), startTime(stat));
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {
      // ended while being read
    }
  }
  const tree = [];
  for (const queue = [root]; queue.length; ) {
    const pid = queue.shift();
    tree.push(pid);
    queue.push(...(children.get(pid) || []));
  }
  return tree;
}

const alive = (pid) => {
  if (started.has(pid) && startOf(pid) !== started.get(pid)) return false;
  try {
    process.kill(pid, 0);
  } catch {
    return false;
  }
  return !ended(pid);
};

// Waits until every pid has ended, killing what is left after ms. pids: a list, or a function
// that lists them anew each time (processes that start meanwhile count too).
export async function allGone(pids, ms = 10000) {
  const list = typeof pids === 'function' ? pids : () => pids;
  const end = Date.now() + ms;
  while (list().some(alive) && Date.now() < end) await sleep(50);
  for (const pid of list().filter(alive)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // ended meanwhile
    }
  }
  // What was killed ends: this bounds only a process the system cannot take down.
  while (list().some(alive) && Date.now() < end + 30000) await sleep(50);
}

// A running process with its output collected and its end awaitable.
export function launch(args, env, options = {}) {
  // A process group of its own, so that the web view's helper processes go with it.
  const child = spawn(options.program || exe, args, {
    env,
    stdio: ['pipe', 'pipe', 'pipe'],
    cwd: options.cwd || env.HOME,
    detached: true,
  });
  const out = { stdout: Buffer.alloc(0), stderr: '' };
  child.stdout.on('data', (d) => (out.stdout = Buffer.concat([out.stdout, d])));
  child.stderr.on('data', (d) => (out.stderr += d));
  const exited = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal })));
  return {
    child,
    out,
    exited,
    // Resolves with {code, signal} or throws after ms.
    async wait(ms = 15000) {
      let timer;
      const timeout = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`process did not end within ${ms} ms; stderr: ${out.stderr}`)), ms);
      });
      try {
        return await Promise.race([exited, timeout]);
      } finally {
        clearTimeout(timer);
      }
    },
    kill() {
      // The group, and any helper that left it, found while the program still holds them.
      const tree = child.exitCode === null ? processTree(child.pid) : [];
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        // already gone
      }
      for (const pid of tree) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // already gone
        }
      }
      child.stdin.destroy();
      child.stdout.destroy();
      child.stderr.destroy();
    },
  };
}

export async function x(tool, args, env) {
  const { stdout } = await run(tool, args, { env });
  return stdout;
}

// The program's windows: their title is the page's, which ends in the product name.
export const programTitle = 'Ossel Paint$';

// Visible window ids whose title matches the pattern. Finding none is an answer; a search that
// fails (no display, no tool) throws, so that it can never pass for "no window".
export async function findWindows(env, title = programTitle) {
  for (let attempt = 0; ; attempt++) {
    try {
      const stdout = await x('xdotool', ['search', '--onlyvisible', '--name', title], env);
      return stdout.split('\n').filter(Boolean);
    } catch (error) {
      if (error.code === 1 && !error.stdout && !error.stderr) return [];
      // A window that went away while the search walked the tree: search again.
      if (/BadWindow/.test(error.stderr) && attempt < 20) continue;
      throw new Error(`the window search failed: ${error.stderr || error.message}`);
    }
  }
}

export async function waitForWindows(env, count = 1, ms = STARTS_MS, title = programTitle) {
  const end = Date.now() + ms;
  for (;;) {
    const found = await findWindows(env, title);
    if (found.length >= count) return found;
    if (Date.now() > end) throw new Error(`expected ${count} window(s) titled "${title}", found ${found.length}`);
    await sleep(100);
  }
}

export async function geometry(env, id) {
  const info = await x('xwininfo', ['-id', id], env);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
  return { width: num('Width'), height: num('Height') };
}

export async function closeWindow(env, id) {
  await x(xClose, [id], env);
}

// Each run keeps its own pictures: parallel runs and later runs never overwrite them.
const runStamp = `${new Date().toISOString().replace(/[-:]/g, '').replace(/\..*/, '')}-${process.pid}`;

export async function screenshot(env, id, file) {
  mkdirSync(artifacts, { recursive: true });
  const path = join(artifacts, file.replace(/(\.\w+)?$/, `-${runStamp}$1`));
  await x('import', ['-window', id, path], env);
  return path;
}

// Colour of one pixel of an image file (a screenshot), as [r, g, b].
export async function colourAt(env, file, px, py) {
  // Channel values, not "%[pixel:]", which names exact colours ("blue").
  const at = (c) => `%[fx:int(255*p{${px},${py}}.${c}+0.5)]`;
  const text = await x('convert', [file, '-format', `${at('r')},${at('g')},${at('b')}`, 'info:'], env);
  return /(\d+),(\d+),(\d+)/.exec(text).slice(1, 4).map(Number);
}

// Waits for app to end while looking for the program's windows the whole time; the ids seen.
export async function windowsWhileRunning(env, app, ms = 15000) {
  const seen = new Set();
  let ended = null;
  app.exited.then((result) => (ended = result));
  const end = Date.now() + ms;
  while (ended === null) {
    for (const id of await findWindows(env)) seen.add(id);
    if (Date.now() > end) throw new Error(`process did not end within ${ms} ms; stderr: ${app.out.stderr}`);
    await sleep(20);
  }
  for (const id of await findWindows(env)) seen.add(id);
  return { seen: [...seen], ...ended };
}

// Runs body({ env, start }) in a display and folders of its own; start(args, options) launches a
// copy (options as for launch) that is killed afterwards whatever happens.
export async function withOwnDisplay(body) {
  const screen = await startDisplay();
  const { env, cleanup } = privateEnv(screen.display);
  const running = [];
  const start = (args, options) => {
    const app = launch(args, env, options);
    running.push(app);
    return app;
  };
  try {
    return await body({ env, start });
  } finally {
    for (const app of running) app.kill();
    try {
      await cleanup();
    } finally {
      await screen.stop();
    }
  }
}

// Every top-level window that anybody creates on the display from now on, seen by the X server
// itself while the processes under test run (not looked for after they are gone).
export async function watchNewWindows(env) {
  const xev = spawn('xev', ['-root', '-event', 'substructure', '-event', 'property'], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let text = '';
  xev.stdout.on('data', (d) => (text += d));
  let failed = null;
  xev.on('exit', (code) => (failed ??= `xev ended early (${code})`));
  // Ready once it reports a property change of our own on the root window.
  const marker = `_OSSEL_WATCH_${process.pid}`;
  const end = Date.now() + STARTS_MS;
  while (!text.includes(marker)) {
    if (failed) throw new Error(failed);
    if (Date.now() > end) throw new Error('the window watcher did not start');
    await x('xprop', ['-root', '-f', marker, '8s', '-set', marker, '1'], env);
    await sleep(50);
  }
  return {
    // Ids of windows created since the watch began, hidden ones and popups included.
    created() {
      if (failed) throw new Error(failed);
      return [...text.matchAll(/CreateNotify event[^]*?window (0x[0-9a-f]+), \(/g)].map((m) => m[1]);
    },
    // Ids of top-level windows shown (mapped) since the watch began, popups included.
    mapped() {
      if (failed) throw new Error(failed);
      return [...text.matchAll(/MapNotify event[^]*?window (0x[0-9a-f]+), override/g)].map((m) => m[1]);
    },
    stop() {
      failed = 'stopped';
      xev.kill('SIGTERM');
    },
  };
}
