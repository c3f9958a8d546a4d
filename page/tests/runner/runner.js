// Entry of the page test bundle. The host's test runner loads it with a query:
//   ?mode=test|bench&module=SUBSTRING&skip=SUBSTRING&filter=SUBSTRING
// and reads the messages it posts to the "osselTestRunner" script message handler:
//   {type: 'start', mode, modules}      once, after the module list is known
//   {type: 'begin', name}               as each test starts
//   {type: 'result', name, error}       one per test (error null on success)
//   {type: 'line', text}                one per benchmark figure
//   {type: 'console', level, text}      console output of the tests
//   {type: 'done', passed, failed}      at the end
import { runAll } from '../harness.js';
import { testModules, benchModules } from 'ossel:test-modules';

const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.osselTestRunner;

function post(message) {
  if (channel) channel.postMessage(JSON.stringify(message));
}

function describe(err) {
  if (err === null || err === undefined) return String(err);
  if (typeof err !== 'object') return String(err);
  const message = err.message !== undefined ? `${err.name && err.name !== 'Error' && err.name !== 'AssertionError' ? err.name + ': ' : ''}${err.message}` : String(err);
  const assertion = err.constructor && err.constructor.name === 'AssertionError';
  return !assertion && err.stack ? `${message}\n${err.stack}` : message;
}

function text(values) {
  return values.map((v) => (typeof v === 'string' ? v : (() => { try { return JSON.stringify(v); } catch { return String(v); } })())).join(' ');
}

for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
  const original = console[level].bind(console);
  console[level] = (...values) => {
    post({ type: 'console', level, text: text(values) });
    original(...values);
  };
}

window.addEventListener('error', (event) => {
  post({ type: 'console', level: 'uncaught', text: describe(event.error || event.message) });
});
window.addEventListener('unhandledrejection', (event) => {
  post({ type: 'console', level: 'unhandled rejection', text: describe(event.reason) });
});

async function loadModules(list, moduleFilter, onFailure) {
  const loaded = [];
  for (const entry of list) {
    if (moduleFilter && !entry.path.includes(moduleFilter)) continue;
    try {
      loaded.push({ path: entry.path, module: await entry.load() });
    } catch (err) {
      onFailure(entry.path, err);
    }
  }
  return loaded;
}

async function runTests(moduleFilter, nameFilter, skipFilter) {
  let loadFailures = 0;
  const selected = testModules.filter(
    (m) => (!moduleFilter || m.path.includes(moduleFilter)) && !(skipFilter && m.path.includes(skipFilter)),
  );
  post({ type: 'start', mode: 'test', modules: selected.length });
  await loadModules(selected, null, (path, err) => {
    loadFailures++;
    post({ type: 'result', name: `module ${path} failed to load`, error: describe(err) });
  });
  // The harness asks right before it runs a test, which tells the host what is running.
  const include = (name) => {
    if (nameFilter && !name.includes(nameFilter)) return false;
    post({ type: 'begin', name });
    return true;
  };
  const { passed, failed } = await runAll((name, error) => {
    post({ type: 'result', name, error: error ? describe(error) : null });
  }, include);
  post({ type: 'done', passed, failed: failed + loadFailures });
}

async function runBenches(moduleFilter) {
  let passed = 0;
  let failed = 0;
  const selected = benchModules.filter((m) => !moduleFilter || m.path.includes(moduleFilter));
  post({ type: 'start', mode: 'bench', modules: selected.length });
  const report = (line) => post({ type: 'line', text: String(line) });
  for (const entry of selected) {
    post({ type: 'line', text: `# ${entry.path}` });
    try {
      const mod = await entry.load();
      if (typeof mod.run !== 'function') throw new Error('a bench module must export run(report)');
      await mod.run(report);
      passed++;
    } catch (err) {
      failed++;
      post({ type: 'result', name: entry.path, error: describe(err) });
    }
  }
  post({ type: 'done', passed, failed });
}

const params = new URLSearchParams(location.search);
const mode = params.get('mode') || 'test';
const moduleFilter = params.get('module') || '';
const nameFilter = params.get('filter') || '';
const skipFilter = params.get('skip') || '';
(mode === 'bench' ? runBenches(moduleFilter) : runTests(moduleFilter, nameFilter, skipFilter)).catch((err) => {
  post({ type: 'fatal', error: describe(err) });
});
