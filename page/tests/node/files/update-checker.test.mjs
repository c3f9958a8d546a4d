import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CHECK_TIMEOUT_MS, TEXTS, createUpdateChecker, hostFeedRequest } from '../../../src/files/updates.js';

const SITE = 'updates.example.test';
const INFO = { app: 'OsselPaint', product: 'Ossel Paint', version: '1.0.2', revision: 35 };

// Just enough of the dialog's elements for the checker.
class FakeElement {
  constructor() {
    this.textContent = '';
    this.hidden = false;
    this.disabled = false;
    this.attributes = {};
    this.listeners = {};
    this.open = false;
  }
  setAttribute(k, v) { this.attributes[k] = v; }
  addEventListener(type, fn) { (this.listeners[type] ||= []).push(fn); }
  dispatch(type) { for (const fn of this.listeners[type] || []) fn(); }
  click() { this.dispatch('click'); }
  showModal() { this.open = true; }
  close() {
    if (!this.open) return;
    this.open = false;
    this.dispatch('close');
  }
}

function fakeTimers() {
  let now = 0;
  const pending = new Map();
  let next = 1;
  return {
    setTimeout(fn, ms) {
      const id = next++;
      pending.set(id, { fn, at: now + ms });
      return id;
    },
    clearTimeout(id) { pending.delete(id); },
    advance(ms) {
      now += ms;
      for (const [id, t] of [...pending]) {
        if (t.at <= now) {
          pending.delete(id);
          t.fn();
        }
      }
    },
    get count() { return pending.size; },
  };
}

const settle = () => new Promise((r) => setImmediate(r));

function setup({ request, invokeHost, site = SITE } = {}) {
  const elements = Object.fromEntries(['dialog', 'current', 'status', 'details', 'close', 'retry', 'download'].map((k) => [k, new FakeElement()]));
  elements.retry.hidden = true;
  elements.download.hidden = true;
  const timers = fakeTimers();
  const calls = [];
  const host = invokeHost || (async (command, args) => {
    calls.push([command, args]);
    return command === 'update_platform' ? 'linux-x64' : null;
  });
  const check = createUpdateChecker(INFO, { invokeHost: host, request, site, elements, timers });
  return { check, elements, timers, calls };
}

const feedResponse = (entry) => ({
  ok: true,
  status: 200,
  text: async () => JSON.stringify({ schema_version: 1, releases: { OsselPaint: entry ? { 'linux-x64': entry } : {} } }),
});
const release = (version, revision, bytes = 12_345_678) => ({
  version, revision, bytes, sha256: 'c0'.repeat(32), url: `https://${SITE}/OsselPaint/OsselPaint_${version}_x64.deb`,
});

test('results: an offer with its download, up to date, nothing published, failures with Try Again', async () => {
  const cases = [
    [feedResponse(release('1.0.3', 36)), 'Ossel Paint 1.0.3 (36) is available.',
      `Download size: 12.3 MB. The installer downloads in your browser. Save your work and close the app before installing. SHA-256: ${'c0'.repeat(32)}`, false, true],
    [feedResponse(release('1.0.2', 35)), TEXTS.upToDate, TEXTS.upToDateDetails, false, false],
    [feedResponse(release('1.0.1', 99)), TEXTS.upToDate, TEXTS.upToDateDetails, false, false],
    [feedResponse(null), TEXTS.nonePublished, '', false, false],
    [{ ok: false, status: 404, text: async () => 'missing' }, TEXTS.failed, TEXTS.failedDetails, true, false],
    [{ ok: true, status: 200, text: async () => 'not json' }, TEXTS.failed, TEXTS.failedDetails, true, false],
    [feedResponse({ ...release('1.0.3', 36), bytes: 63 }), TEXTS.failed, TEXTS.failedDetails, true, false],
    [Promise.reject(new TypeError('redirect')), TEXTS.failed, TEXTS.failedDetails, true, false],
  ];
  for (const [response, status, details, retry, download] of cases) {
    const seen = [];
    const { check, elements, timers } = setup({ request: (url, signal) => (seen.push([url, signal]), response) });
    const done = check();
    assert.equal(elements.status.textContent, TEXTS.checking);
    assert.equal(elements.dialog.attributes['aria-busy'], 'true');
    assert.ok(elements.dialog.open);
    await done;
    assert.equal(seen[0][0], `https://${SITE}/api/updates/`);
    assert.equal(elements.status.textContent, status);
    assert.equal(elements.details.textContent, details, status);
    assert.equal(elements.retry.hidden, !retry, status);
    assert.equal(elements.download.hidden, !download, status);
    assert.equal(elements.dialog.attributes['aria-busy'], 'false');
    assert.equal(timers.count, 0, 'the 15 s timer is cancelled');
  }
  const { elements } = setup({ request: () => feedResponse(null) });
  assert.equal(elements.current.textContent, 'Installed: Ossel Paint 1.0.2 (35)');
});

test('a check that hangs ends at 15 s with the failure text', async () => {
  let signal;
  const { check, elements, timers } = setup({ request: (url, s) => ((signal = s), new Promise(() => {})) });
  const done = check();
  await settle();
  timers.advance(CHECK_TIMEOUT_MS - 1);
  await settle();
  assert.equal(elements.status.textContent, TEXTS.checking);
  timers.advance(1);
  await done;
  assert.ok(signal.aborted);
  assert.equal(elements.status.textContent, TEXTS.failed);
  assert.equal(elements.retry.hidden, false);

  // The same ceiling covers a host that never answers the platform question.
  const stuck = setup({ invokeHost: () => new Promise(() => {}), request: () => feedResponse(null) });
  const ended = stuck.check();
  stuck.timers.advance(CHECK_TIMEOUT_MS);
  await ended;
  assert.equal(stuck.elements.status.textContent, TEXTS.failed);
});

test('closing during a check drops its result; reopening starts afresh', async () => {
  const answers = [];
  const { check, elements } = setup({
    request: (url, signal) => new Promise((resolve) => answers.push({ resolve, signal })),
  });
  const first = check();
  await settle();
  elements.close.click();
  assert.equal(elements.dialog.open, false);
  assert.ok(answers[0].signal.aborted, 'closing aborts the request');
  assert.equal(elements.dialog.attributes['aria-busy'], 'false');
  const second = check();
  await settle();
  answers[0].resolve(feedResponse(release('9.9.9', 1)));
  await first;
  assert.equal(elements.status.textContent, TEXTS.checking, 'the stale offer never shows');
  assert.equal(elements.download.hidden, true);
  answers[1].resolve(feedResponse(release('1.0.2', 35)));
  await second;
  assert.equal(elements.status.textContent, TEXTS.upToDate);
});

test('Download Update opens the offered version once and reports the outcome', async () => {
  for (const [fails, text] of [[false, TEXTS.opened], [true, TEXTS.openFailed]]) {
    const calls = [];
    let finish;
    const host = (command, args) => {
      calls.push([command, args]);
      if (command === 'update_platform') return Promise.resolve('linux-x64');
      return new Promise((resolve, reject) => (finish = () => (fails ? reject(new Error('no')) : resolve(null))));
    };
    const { check, elements } = setup({ invokeHost: host, request: () => feedResponse(release('1.0.3', 36)) });
    await check();
    elements.download.click();
    assert.equal(elements.download.disabled, true);
    elements.download.click();
    assert.deepEqual(calls.filter(([c]) => c === 'open_update_download'), [['open_update_download', { version: '1.0.3' }]]);
    finish();
    await settle();
    assert.equal(elements.details.textContent, text);
    assert.equal(elements.download.disabled, false);
  }
});

test('without a request of its own the check asks the host for the feed', async () => {
  const calls = [];
  const answers = {
    update_platform: 'linux-x64',
    fetch_update_feed: { status: 200, body: JSON.stringify({ schema_version: 1, releases: { OsselPaint: { 'linux-x64': release('1.0.3', 36) } } }) },
  };
  const elements = Object.fromEntries(['dialog', 'current', 'status', 'details', 'close', 'retry', 'download'].map((k) => [k, new FakeElement()]));
  const invokeHost = async (command, args) => (calls.push([command, args]), answers[command]);
  await createUpdateChecker(INFO, { invokeHost, site: SITE, elements, timers: fakeTimers() })();
  assert.deepEqual(calls.map(([c]) => c), ['update_platform', 'fetch_update_feed']);
  assert.equal(elements.status.textContent, 'Ossel Paint 1.0.3 (36) is available.');

  // The host's status decides, as a response's would; its errors end in the failure text.
  const notFound = await hostFeedRequest('', undefined, async () => ({ status: 404, body: 'missing' }));
  assert.deepEqual([notFound.ok, notFound.status, await notFound.text()], [false, 404, 'missing']);
  answers.fetch_update_feed = Promise.reject(new Error('The update feed is larger than 1048576 bytes'));
  answers.fetch_update_feed.catch(() => {});
  await createUpdateChecker(INFO, { invokeHost, site: SITE, elements, timers: fakeTimers() })();
  assert.equal(elements.status.textContent, TEXTS.failed);
});

test('a build without an update site says so and asks nobody', async () => {
  for (const site of ['updates.osselpaint.invalid', 'invalid', '']) {
    let requests = 0;
    const { check, elements, calls } = setup({ site, request: () => (requests++, feedResponse(null)) });
    await check();
    assert.equal(elements.status.textContent, TEXTS.noSite, site);
    assert.equal(elements.details.textContent, TEXTS.noSiteDetails);
    assert.equal(elements.retry.hidden, true, 'trying again would change nothing');
    assert.equal(elements.dialog.attributes['aria-busy'], 'false');
    assert.deepEqual([requests, calls.length], [0, 0]);
  }
});
