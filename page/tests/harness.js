// Minimal test harness for page modules run inside the real web view.
// Test files call test(); the runner's entry calls runAll() and reports the results.
const registry = [];

export function test(name, fn) {
  registry.push({ name, fn });
}

class AssertionError extends Error {}

function fail(message, detail) {
  throw new AssertionError(detail ? `${message}: ${detail}` : message);
}

function show(v) {
  try {
    if (ArrayBuffer.isView(v)) return `${v.constructor.name}[${Array.from(v.slice(0, 16)).join(',')}${v.length > 16 ? ',…' : ''}] (length ${v.length})`;
    return JSON.stringify(v);
  } catch {
    return String(v);
  }
}

function deepEqual(a, b) {
  if (Object.is(a, b)) return true;
  if (ArrayBuffer.isView(a) && ArrayBuffer.isView(b)) {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!Object.is(a[i], b[i])) return false;
    return true;
  }
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  return ka.every((k) => deepEqual(a[k], b[k]));
}

export const assert = {
  ok(value, message = 'expected a truthy value') {
    if (!value) fail(message, show(value));
  },
  equal(actual, expected, message = 'values differ') {
    if (!Object.is(actual, expected)) fail(message, `got ${show(actual)}, expected ${show(expected)}`);
  },
  notEqual(actual, expected, message = 'values are equal') {
    if (Object.is(actual, expected)) fail(message, show(actual));
  },
  deepEqual(actual, expected, message = 'values differ') {
    if (!deepEqual(actual, expected)) fail(message, `got ${show(actual)}, expected ${show(expected)}`);
  },
  // Numbers or equal-length numeric arrays, each within tol.
  near(actual, expected, tol = 1, message = 'values differ beyond tolerance') {
    const a = typeof actual === 'number' ? [actual] : actual;
    const e = typeof expected === 'number' ? [expected] : expected;
    if (a.length !== e.length) fail(message, `length ${a.length} vs ${e.length}`);
    for (let i = 0; i < a.length; i++) {
      if (!(Math.abs(a[i] - e[i]) <= tol)) fail(message, `at ${i}: got ${a[i]}, expected ${e[i]} ±${tol}`);
    }
  },
  throws(fn, expected, message = 'expected an error') {
    try {
      fn();
    } catch (err) {
      checkError(err, expected, message);
      return err;
    }
    fail(message, 'nothing was thrown');
  },
  async rejects(fnOrPromise, expected, message = 'expected a rejection') {
    try {
      await (typeof fnOrPromise === 'function' ? fnOrPromise() : fnOrPromise);
    } catch (err) {
      checkError(err, expected, message);
      return err;
    }
    fail(message, 'nothing was thrown');
  },
};

function checkError(err, expected, message) {
  if (expected === undefined) return;
  const text = err && err.message !== undefined ? err.message : String(err);
  if (expected instanceof RegExp ? !expected.test(text) : text !== expected) {
    fail(message, `error ${show(text)} does not match ${String(expected)}`);
  }
}

// Runs every registered test in order (those that include(name) accepts); onResult(name, error|null)
// is called after each.
// How many times object[name] is called while f runs; the method is put back after.
export function callsDuring(object, name, f) {
  const original = object[name];
  let n = 0;
  object[name] = function counted(...args) {
    n++;
    return original.apply(this, args);
  };
  try {
    f();
  } finally {
    object[name] = original;
  }
  return n;
}

export async function runAll(onResult = () => {}, include = () => true) {
  let passed = 0;
  let failed = 0;
  for (const { name, fn } of registry) {
    if (!include(name)) continue;
    let error = null;
    try {
      await fn();
    } catch (err) {
      error = err || new Error('unknown failure');
    }
    if (error) failed++;
    else passed++;
    onResult(name, error);
  }
  return { passed, failed };
}
