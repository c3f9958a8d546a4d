// The whole page (the real index.html and styles.css) with its App and shell, mounted in
// the test document for the shell tests and taken down again afterwards, so that the
// other test modules find the document as they left it.
import pageHtml from '../../../index.html';
import pageCss from '../../../styles.css';
import { startApp } from '../../../src/app/start.js';
import { resizeCanvas, resizeImage, transformDocument } from '../../../src/app/transforms.js';
import { installShell } from '../../../src/shell/shell.js';
import { HostError } from '../../../src/bridge/invoke.js';
import { effectCatalogue } from '../../../src/effects/catalogue.js';
import { EffectDialog } from '../../../src/effects/dialog.js';

let mounted = null;

// Stand-in for the recent files store: two entries, each click noted.
export const recentClicks = [];
function fillRecentList() {
  const list = document.getElementById('recent-list');
  list.replaceChildren();
  for (const name of ['first.png', 'second.png']) {
    const entry = document.createElement('button');
    entry.type = 'button';
    entry.textContent = name;
    entry.addEventListener('click', () => recentClicks.push(name));
    list.append(entry);
  }
  return Promise.resolve();
}

// Stand-in for the host behind the agent dialog: automation_info and automation_set_http as
// the host answers them, over a server that a test can start with the port taken.
export const fakeHost = {
  exe: '/opt/ossel/osselpaint', guide: null, stdio: false, running: false, error: null,
  portBusy: false, stopFails: false, infoFails: false, calls: [],
  reset(fields = {}) {
    Object.assign(this, { guide: null, stdio: false, running: false, error: null, portBusy: false, stopFails: false, infoFails: false }, fields);
    this.calls.length = 0;
  },
};
const PORT_TAKEN = 'Port 47816 is unavailable: Address already in use (os error 98)';
async function fakeInvoke(command, args = {}) {
  const host = fakeHost;
  host.calls.push([command, args]);
  if (command === 'automation_info') {
    if (host.infoFails) throw new HostError('The command automation_info is not available yet');
    return {
      exe_path: host.exe, guide_path: host.guide, http_error: host.error, http_running: host.running,
      http_url: 'http://127.0.0.1:47816/mcp', stdio: host.stdio,
    };
  }
  if (command === 'automation_set_http') {
    if (args.enabled && !host.running) {
      if (host.portBusy) {
        host.error = PORT_TAKEN;
        throw new HostError(PORT_TAKEN);
      }
      Object.assign(host, { running: true, error: null });
    } else if (!args.enabled) {
      if (host.stopFails) throw new HostError('The server did not stop');
      Object.assign(host, { running: false, error: null });
    }
    return null;
  }
  throw new HostError(`Unknown command ${command}`);
}

export function shellPage() {
  if (mounted) return mounted;
  const parked = [...document.body.childNodes];
  for (const node of parked) node.remove();
  const style = document.createElement('style');
  style.textContent = pageCss;
  document.head.append(style);
  const parsed = new DOMParser().parseFromString(pageHtml, 'text/html');
  const nodes = [...parsed.body.childNodes].filter((n) => n.nodeName !== 'SCRIPT');
  document.body.append(...nodes);
  const previousApp = window.__app;
  const app = startApp(document);
  app.effectsDialog = new EffectDialog(app);
  const lifetime = new AbortController();
  const hooks = installShell(
    app,
    { transformDocument, resizeImage, resizeCanvas, refreshRecentList: fillRecentList, effectCatalogue, invoke: fakeInvoke },
    { signal: lifetime.signal },
  );
  mounted = {
    app,
    hooks,
    unmount() {
      mounted = null;
      lifetime.abort();
      for (const dialog of document.querySelectorAll('dialog[open]')) dialog.close();
      for (const node of nodes) node.remove();
      style.remove();
      document.body.append(...parked);
      window.__app = previousApp;
      app.compositor.dispose();
    },
  };
  return mounted;
}

export const byId = (id) => document.getElementById(id);
// Kept for tests that really wait out a time; synchronise on conditions with waitFor instead.
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A key press on the focused element (it bubbles to the window, as a real one does).
export function press(key, mods = {}, target = document.activeElement || document.body) {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, composed: true, ...mods });
  target.dispatchEvent(event);
  return event;
}

export function menuOf(label) {
  return [...document.querySelectorAll('#menubar .menu')].find((m) => m.querySelector('.menu-btn').textContent === label);
}

export const openMenus = () => [...document.querySelectorAll('#menubar .menu.open')].map((m) => m.querySelector('.menu-btn').textContent);

// Polls once a frame until check() gives something truthy, and returns it. The bound is for a
// fault only: frames come slowly on a machine busy with other work.
export async function waitFor(check, what = 'the condition', ms = 30000) {
  const start = performance.now();
  for (;;) {
    const value = check();
    if (value) return value;
    if (performance.now() - start > ms) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => requestAnimationFrame(resolve));
  }
}

// Runs after every task already queued (timers of 0 ms run in order), e.g. a deferred focus.
export const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

// Runs fn(clock) with setTimeout and clearTimeout replaced by a clock that moves only when
// the test advances it, so a delay is checked to the millisecond without waiting for it.
// The real timers come back when fn returns (or, for an async fn, when it settles).
export function withFakeTimers(fn) {
  const realSet = window.setTimeout;
  const realClear = window.clearTimeout;
  const timers = new Map();
  let now = 0;
  let nextId = 1;
  window.setTimeout = (callback, ms = 0, ...args) => {
    timers.set(nextId, { at: now + Math.max(0, Number(ms) || 0), callback, args });
    return nextId++;
  };
  window.clearTimeout = (id) => timers.delete(id);
  const clock = {
    advance(ms) {
      const end = now + ms;
      for (;;) {
        let due = null;
        for (const [id, t] of timers) if (t.at <= end && (!due || t.at < due[1].at)) due = [id, t];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].callback(...due[1].args);
      }
      now = end;
    },
  };
  const restore = () => {
    window.setTimeout = realSet;
    window.clearTimeout = realClear;
  };
  let result;
  try {
    result = fn(clock);
  } catch (err) {
    restore();
    throw err;
  }
  // An async fn keeps the clock until it settles (awaits of promises, not of timers).
  if (result && typeof result.then === 'function') return result.finally(restore);
  restore();
  return result;
}
